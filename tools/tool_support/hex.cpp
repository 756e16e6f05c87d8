/*
 * Builds lowercase hexadecimal text from the low four bits upward, either as short as the value
 * allows or zero-padded to eight digits.
 */
#include "tools/tool_support/hex.h"

namespace tervane::tool {

namespace {

constexpr char digits[] = "0123456789abcdef";

}  // namespace

std::string hex(std::uint64_t value) {
    std::string text;
    // Runs at least once, so zero gives 0x0.
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

std::string hex_word(std::uint32_t value) {
    std::string text = "0x00000000";
    for (std::size_t i = text.size() - 1; i >= 2; --i, value >>= 4)
        text[i] = digits[value & 15];
    return text;
}

}  // namespace tervane::tool
