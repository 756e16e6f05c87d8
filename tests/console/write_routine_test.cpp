// The write routine and the character output, on the fake port.

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "console/console_internal.h"
#include "console_fakes.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

using WriteRoutine = ConsoleTest;

struct write_case {
    const char* name;
    std::string_view bytes;
    std::vector<std::uint32_t> words;  // every word stored, all 32 bits
};

// Worked out by hand from the line-ending rule, the one-byte NUL run and sign
// widening of each byte to the 32-bit transmit word.
const write_case write_cases[] = {
    {"a then a line feed", "a\n"sv, {0x61, 0x0a, 0x0d}},
    {"a line feed alone", "\n"sv, {0x0a, 0x0d}},
    {"carriage return then line feed", "\r\n"sv, {0x0d, 0x0a, 0x0d}},
    {"two line feeds", "\n\n"sv, {0x0a, 0x0d, 0x0a, 0x0d}},
    {"one NUL byte", "\0"sv, {}},
    {"two NUL bytes", "\0\0"sv, {0x00, 0x00}},
    {"a b NUL c", "ab\0c"sv, {0x61, 0x62, 0x00, 0x63}},
    {"the byte 0xE9", "\xe9"sv, {0xffffffe9}},
    {"the byte 0x8A, no line feed", "\x8a"sv, {0xffffff8a}},
    {"one printable byte", "Z"sv, {0x5a}},
};

TEST_F(WriteRoutine, SendsEachByteWidenedWithACarriageReturnAfterEachLineFeed) {
    // The context word is never read: any value gives the same output.
    for (const std::uint32_t context : {0u, 1u, 0xffffffffu}) {
        for (const write_case& row : write_cases) {
            SCOPED_TRACE(row.name + " with context "s + std::to_string(context));
            console_seen = console_record{};
            const guarded_bytes buffer(row.bytes);
            console_write(context, buffer.data(), static_cast<std::int32_t>(row.bytes.size()));

            EXPECT_EQ(console_seen.stored_words(), row.words);
            // A ready port: one status read before and one after every store.
            std::string pattern;
            for (std::size_t i = 0; i < row.words.size(); ++i) {
                pattern += "RSR";
            }
            EXPECT_EQ(console_seen.access_pattern(), pattern);
        }
    }
}

TEST_F(WriteRoutine, ALineFeedAndItsCarriageReturnCostSixStatusReads) {
    console_write(0, "a\n", 2);
    EXPECT_EQ(console_seen.stored_words(), (std::vector<std::uint32_t>{0x61, 0x0a, 0x0d}));
    EXPECT_EQ(console_seen.status_reads(), 6u);
}

TEST_F(WriteRoutine, NonPositiveLengthsTouchNeitherTheBufferNorThePort) {
    // A null buffer proves it is not read.
    for (const std::int32_t length : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(length);
        console_seen = console_record{};
        console_write(0, nullptr, length);
        EXPECT_TRUE(console_seen.accesses.empty());
    }
}

struct busy_case {
    const char* name;
    std::string_view bytes;
    std::vector<std::uint32_t> status;  // the line status reads in order; then always 0x20
    const char* pattern;                // r busy read, R empty read, S store
};

// Busy periods of the line status register before and after a store: the store is
// made at the first read that shows bit 0x20, and the routine returns at the first
// read after the store that shows it again.
const busy_case busy_cases[] = {
    {"status exactly 0x20 goes on at once", "a"sv, {0x20, 0x20}, "RSR"},
    {"busy before the store", "a"sv, {0x00, 0x00, 0x00, 0x20}, "rrrRSR"},
    {"busy after the store", "a"sv, {0x20, 0x00, 0x00, 0x20}, "RSrrR"},
    {"every bit but 0x20 keeps it waiting", "a"sv,
     {0xffffffdf, 0xffffffdf, 0xffffffff, 0xffffffdf, 0xffffffdf, 0xffffffff}, "rrRSrrR"},
    {"only bit 0x20 counts", "a"sv, {0x01, 0x40, 0x21, 0x1f, 0x60}, "rrRSrR"},
    {"the carriage return waits like any byte", "\n"sv, {0x20, 0xdf, 0x20, 0x00, 0x20, 0x10},
     "RSrRrRSrR"},
};

TEST_F(WriteRoutine, PollsUntilTheTransmitRegisterIsEmptyBeforeAndAfterEachStore) {
    for (const busy_case& row : busy_cases) {
        SCOPED_TRACE(row.name);
        console_seen = console_record{};
        console_seen.status_script.assign(row.status.begin(), row.status.end());
        console_write(0, row.bytes.data(), static_cast<std::int32_t>(row.bytes.size()));
        EXPECT_EQ(console_seen.access_pattern(), row.pattern);
        EXPECT_TRUE(console_seen.status_script.empty()) << "returned before the port was empty";
    }
}

TEST_F(WriteRoutine, PutCharStoresAllThirtyTwoBitsUnchanged) {
    for (const std::uint32_t word : {0x00000041u, 0xffffff80u, 0x12345678u, 0x80000000u}) {
        SCOPED_TRACE(word);
        console_seen = console_record{};
        uart_put_char(word);
        EXPECT_EQ(console_seen.stored_words(), std::vector<std::uint32_t>{word});
        EXPECT_EQ(console_seen.access_pattern(), "RSR");
    }
}

}  // namespace
