// format_number called directly: the field it stores and the length it returns.

#include <cstdint>
#include <string>

#include "console/console_internal.h"
#include <gtest/gtest.h>

namespace {

struct number_field_case {
    std::uint32_t value;
    std::uint32_t base;
    std::uint32_t negative;
    std::int32_t width;
    std::uint32_t left_adjust;
    char pad;
    std::uint32_t upper_case;
    std::int32_t result;
    std::string piece;
};

// Worked out by hand from the rules for digits, sign, fill and reversal.
const number_field_case number_field_cases[] = {
    {123, 10, 1, 6, 0, '0', 0, 6, "-00123"},
    {123, 10, 1, 6, 0, ' ', 0, 6, "  -123"},
    {123, 10, 1, 6, 1, '0', 0, 6, "-123  "},
    {123, 10, 1, 5, 0, '0', 0, 5, "-0123"},
    {123, 10, 1, 4, 0, '0', 0, 4, "-123"},
    {123, 10, 1, 2, 0, '0', 0, 4, "-123"},
    {123, 10, 1, -1, 0, '0', 0, 4, "-123"},
    {123, 10, 0, -5, 0, '0', 0, 3, "123"},
    {1, 10, 1, 3, 0, '0', 0, 3, "-01"},
    {7, 10, 1, 3, 1, '0', 0, 3, "-7 "},
    {42, 10, 0, 5, 1, '0', 0, 5, "42   "},
    {42, 10, 0, 5, 1, ' ', 0, 5, "42   "},
    {0, 10, 0, 0, 0, ' ', 0, 1, "0"},
    {0, 10, 0, 5, 0, '0', 0, 5, "00000"},
    {255, 16, 0, 8, 0, '0', 1, 8, "000000FF"},
    {255, 16, 0, 8, 0, '0', 0, 8, "000000ff"},
    {0xffffffff, 2, 0, 0, 0, ' ', 0, 32, std::string(32, '1')},
    {0xffffffff, 2, 0, 33, 0, '0', 0, 33, "0" + std::string(32, '1')},
    {0xffffffff, 8, 0, 0, 0, ' ', 0, 11, "3" + std::string(10, '7')},
    {0xffffffff, 10, 0, 0, 0, ' ', 0, 10, "4294967295"},
    {123, 10, 1, 256, 0, '0', 0, 256, "-" + std::string(252, '0') + "123"},
    // Any pad but "0" is used as given; any non-zero flag word counts as set.
    {123, 10, 1, 6, 0, '*', 0, 6, "**-123"},
    {255, 16, 0x80000000, 6, 0x100, '0', 0x80000000, 6, "-FF   "},
};

// Positions the field does not reach must keep this.
constexpr char untouched = '\xa5';

TEST(FormatNumber, StoresTheFieldAndLeavesTheRestOfTheBufferAlone) {
    for (const number_field_case& row : number_field_cases) {
        SCOPED_TRACE(row.piece);
        std::string buffer(300, untouched);
        const std::int32_t result =
            format_number(buffer.data(), row.value, row.base, row.negative, row.width,
                          row.left_adjust, row.pad, row.upper_case);
        ASSERT_EQ(result, row.result);
        EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(result)), row.piece);
        EXPECT_EQ(buffer.substr(static_cast<std::size_t>(result)),
                  std::string(buffer.size() - static_cast<std::size_t>(result), untouched));
    }
}

}  // namespace
