// The strict number reader both tools use, and the texts it writes.

#include <gtest/gtest.h>

#include <string>

#include "tools/tool_support/board_limits.h"
#include "tools/tool_support/hex.h"
#include "tools/tool_support/numbers.h"

namespace tervane::tool {
namespace {

// One row of a table: a text and what reading it must give. When refusal is set the row expects an
// exception, and value is not looked at.
struct reading {
    const char* text;
    std::uint64_t value;   // when taken
    const char* refusal;   // a fragment of the refusal, or nullptr when taken
};

// Runs each row through parse with the same bounds. Taking the reader as a function pointer lets
// parse_number and parse_size, which share a signature, use the same checks.
void expect_readings(const reading* rows, std::size_t count,
                     std::uint64_t (*parse)(std::string_view, std::uint64_t, std::uint64_t), std::uint64_t low,
                     std::uint64_t high) {
    for (std::size_t i = 0; i < count; ++i) {
        const reading& r = rows[i];
        SCOPED_TRACE(std::string("'") + r.text + "'");
        try {
            const std::uint64_t value = parse(r.text, low, high);
            EXPECT_EQ(r.refusal, nullptr) << "taken as " << value;
            EXPECT_EQ(value, r.value);
        } catch (const number_error& e) {
            // ASSERT, not EXPECT: a null refusal must not reach the search below. It returns from
            // this function, so the rows after it are not run.
            ASSERT_NE(r.refusal, nullptr) << e.what();
            // The text as given, its control characters escaped.
            EXPECT_EQ(std::string(e.what()).rfind(in_quotes(r.text) + " ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(r.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(Numbers, TakeDecimalOrHexadecimalOnly) {
    // Two different refusals meet at the top: 4294967296 is one over the bound but still fits 64
    // bits, so it is "out of range", while 18446744073709551616 is 2^64 and cannot be held at all,
    // so it is "too large".
    constexpr reading rows[] = {
        {"0", 0, nullptr},
        {"8", 8, nullptr},
        {"4294967295", 0xffffffff, nullptr},
        {"0x0", 0, nullptr},
        {"0x80060000", 0x80060000, nullptr},
        {"0XfFfF", 0xffff, nullptr},
        {"0x0010", 16, nullptr},
        {"010", 0, "has a leading zero (octal is not taken)"},
        {"00", 0, "has a leading zero"},
        {"-1", 0, "has a sign"},
        {"+1", 0, "has a sign"},
        {" 1", 0, "has white space"},
        {"1 ", 0, "has white space"},
        {"1\t", 0, "'1\\t' has white space"},
        {"", 0, "is not a number"},
        {"x10", 0, "is not a number"},
        {"12a", 0, "is not a number"},
        {"0x", 0, "has no digits after 0x"},
        {"0x-5", 0, "has no digits after 0x"},
        {"0b101", 0, "is not a number"},
        {"1e3", 0, "is not a number"},
        {"4294967296", 0, "is out of range; accepted: a decimal or 0x hexadecimal number from 0 to 0xffffffff"},
        {"18446744073709551616", 0, "is too large"},
        {"0x10000000000000000", 0, "is too large"},
        {"1K", 0, "is not a number"},
    };
    expect_readings(rows, std::size(rows), parse_number, 0, 0xffffffff);
}

TEST(Numbers, KeepTheirRangeAtBothEnds) {
    // Both bounds belong to the range: 2 and 9 are taken, and their neighbours 1 and 10 are
    // refused.
    constexpr reading rows[] = {
        {"2", 2, nullptr},
        {"9", 9, nullptr},
        {"1", 0, "is out of range; accepted: a decimal or 0x hexadecimal number from 2 to 9"},
        {"10", 0, "is out of range"},
    };
    expect_readings(rows, std::size(rows), parse_number, 2, 9);
    // The largest 64-bit value, 2^64 - 1, must still be read in both notations: the overflow check
    // may refuse only what lies beyond it.
    EXPECT_EQ(parse_number("18446744073709551615", 0, UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(parse_number("0xffffffffffffffff", 0, UINT64_MAX), UINT64_MAX);
}

TEST(Numbers, SizesTakeOneOfFourSuffixes) {
    // K and KiB multiply by 1024, M and MiB by 1048576, and case matters. The overflow check has
    // to come before the range check: the wrapped 32 MiB of the 0x100000000020M row would lie
    // inside the bounds. 17592186044416 is 2^44, so with M it is exactly 2^64 and would wrap to 0.
    constexpr reading rows[] = {
        {"4096", 4096, nullptr},
        {"4K", 4096, nullptr},
        {"4KiB", 4096, nullptr},
        {"64M", 64u << 20, nullptr},
        {"64MiB", 64u << 20, nullptr},
        {"0x10M", 16u << 20, nullptr},
        {"0x1000", 4096, nullptr},
        {"256M", 256u << 20, nullptr},
        {"64m", 0, "has an unknown suffix 'm'"},
        {"4k", 0, "has an unknown suffix 'k'"},
        {"4KB", 0, "has an unknown suffix 'KB'"},
        {"4 K", 0, "has white space"},
        {"064M", 0, "has a leading zero"},
        {"-4K", 0, "has a sign"},
        {"M", 0, "is not a number"},
        {"257M", 0, "is out of range; accepted: a size from 4 KiB to 256 MiB"},
        // The scaling would wrap: 0x100000000020 MiB is 2^64 + 32 MiB.
        {"0x100000000020M", 0, "is too large"},
        {"17592186044416M", 0, "is too large"},
    };
    expect_readings(rows, std::size(rows), parse_size, 4096, 256u << 20);
}

TEST(Numbers, RamSizesAreWholePagesUpTo256MiB) {
    EXPECT_EQ(parse_ram_size("4K"), 4096u);
    EXPECT_EQ(parse_ram_size("256M"), 0x10000000u);
    EXPECT_EQ(parse_ram_size("0x1800000"), 0x1800000u);
    EXPECT_EQ(largest_ram, 256u << 20);
    // 5000 is in range but not a multiple of 4096; 0 is a multiple but too small; 0x10001000 is
    // one page over 256 MiB.
    for (const char* text : {"5000", "0", "512M", "256MiB1", "0x10001000"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_ram_size(text), number_error);
    }
    try {
        // 6 KiB is 6144 bytes, one page and a half. Without the failure on the next line, a reader
        // that took it would pass unnoticed.
        parse_ram_size("6K");
        ADD_FAILURE() << "6 KiB taken";
    } catch (const number_error& e) {
        EXPECT_NE(std::string(e.what()).find("'6K' is not a whole number of 4 KiB pages"), std::string::npos);
    }
}

TEST(Numbers, WriteSizesAndHexadecimalAsMessagesWantThem) {
    // The largest unit that divides the size evenly is used: 3072 is 3 KiB, but 1536 would be one
    // and a half, so it stays in bytes. Zero divides evenly by every unit and is still written in
    // bytes.
    EXPECT_EQ(size_text(256u << 20), "256 MiB");
    EXPECT_EQ(size_text(4096), "4 KiB");
    EXPECT_EQ(size_text(3072), "3 KiB");
    EXPECT_EQ(size_text(1536), "1536 bytes");
    EXPECT_EQ(size_text(1000), "1000 bytes");
    EXPECT_EQ(size_text(1), "1 byte");
    EXPECT_EQ(size_text(0), "0 bytes");
    // hex writes no leading zeros and goes past 32 bits; hex_word fills up to eight digits, so
    // 0x17a0000 becomes 0x017a0000.
    EXPECT_EQ(hex(0), "0x0");
    EXPECT_EQ(hex(0x17a0000), "0x17a0000");
    EXPECT_EQ(hex(0x100000010ull), "0x100000010");
    EXPECT_EQ(hex_word(0), "0x00000000");
    EXPECT_EQ(hex_word(0x17a0000), "0x017a0000");
    EXPECT_EQ(hex_word(0xdeadbeef), "0xdeadbeef");
}

}  // namespace
}  // namespace tervane::tool
