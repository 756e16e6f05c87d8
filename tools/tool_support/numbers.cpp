// The strict number reader: first the digits and their base, then an optional
// suffix (sizes only), then the range. Overflow is caught on every digit and
// on the suffix's scaling, so nothing wraps.

#include "tools/tool_support/numbers.h"

#include <limits>
#include <utility>

#include "tools/tool_support/hex.h"

namespace tervane::tool {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * 1024;

struct suffix {
    std::string_view text;
    std::uint64_t scale;
};
// Matched whole and by case: 64K and 64KiB both give 65536, 64k is refused. None starts with a
// hexadecimal digit, so a suffix can follow hexadecimal too: 0x10K is 16384.
constexpr suffix size_suffixes[] = {{"K", kib}, {"KiB", kib}, {"M", mib}, {"MiB", mib}};

[[noreturn]] void refuse(std::string_view text, const std::string& problem, const std::string& accepted) {
    throw number_error(in_quotes(text) + " " + problem, accepted);
}

// 16 means no digit: it is below neither base, so the loop in read_digits stops there.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the digits at the start of text into value; returns what follows them.
std::string_view read_digits(std::string_view text, std::uint64_t& value, const std::string& accepted) {
    // Checked over the whole text before any digit, so "1 K" is refused for its space and not for
    // an unknown suffix.
    for (const char c : text)
        if (is_white_space(c))
            refuse(text, "has white space", accepted);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        refuse(text, "has a sign", accepted);

    std::string_view rest = text;
    unsigned base = 10;
    // A bare 0x gets in here too and is refused below, when no digit has been counted.
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.remove_prefix(2);
    }
    std::size_t count = 0;
    value = 0;
    for (; count < rest.size() && digit_value(rest[count]) < base; ++count) {
        const unsigned digit = digit_value(rest[count]);
        // Tested before multiplying, since the product itself could wrap. With 1844674407370955161
        // read so far, a further 5 gives exactly the 64-bit maximum and passes; a 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            refuse(text, "is too large", accepted);
        value = value * base + digit;
    }
    if (count == 0)
        refuse(text, base == 16 ? "has no digits after 0x" : "is not a number", accepted);
    // A lone 0 passes, 010 is refused, and 0x0010 is fine because its base is already explicit.
    if (base == 10 && count > 1 && rest[0] == '0')
        refuse(text, "has a leading zero (octal is not taken)", accepted);
    return rest.substr(count);
}

// Both bounds are inclusive.
void check_range(std::string_view text, std::uint64_t value, std::uint64_t low, std::uint64_t high,
                 const std::string& accepted) {
    if (value < low || value > high)
        refuse(text, "is out of range", accepted);
}

// Small bounds read best in decimal, addresses and words in hexadecimal.
std::string bound_text(std::uint64_t value) {
    // 65535 stays decimal, 65536 becomes 0x10000.
    return value <= 0xffff ? std::to_string(value) : hex(value);
}

}  // namespace

// The base class is initialized first, so the message is joined from both texts before they are
// moved into the members.
number_error::number_error(std::string problem_text, std::string accepted_text)
    : command_line_error(problem_text + "; accepted: " + accepted_text),
      problem(std::move(problem_text)),
      accepted(std::move(accepted_text)) {}

std::string number_rule(std::uint64_t low, std::uint64_t high) {
    return "a decimal or 0x hexadecimal number from " + bound_text(low) + " to " + bound_text(high);
}

std::string size_rule(std::uint64_t low, std::uint64_t high) {
    return "a size from " + size_text(low) + " to " + size_text(high) +
           " (decimal or 0x hexadecimal bytes, or with K, KiB, M or MiB)";
}

// Picks the largest unit that divides evenly, so nothing is rounded: 1572864 is 1536 KiB, 1537
// stays in bytes. Zero divides by every unit and is kept out of both, giving "0 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes != 0 && bytes % mib == 0)
        return std::to_string(bytes / mib) + " MiB";
    if (bytes != 0 && bytes % kib == 0)
        return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::uint64_t parse_number(std::string_view text, std::uint64_t low, std::uint64_t high) {
    const std::string accepted = number_rule(low, high);
    std::uint64_t value = 0;
    // Anything after the digits is refused here, so 12K is a size but not a number.
    if (!read_digits(text, value, accepted).empty())
        refuse(text, "is not a number", accepted);
    check_range(text, value, low, high, accepted);
    return value;
}

std::uint64_t parse_size(std::string_view text, std::uint64_t low, std::uint64_t high) {
    const std::string accepted = size_rule(low, high);
    std::uint64_t value = 0;
    const std::string_view rest = read_digits(text, value, accepted);
    if (!rest.empty()) {
        const suffix* found = nullptr;
        for (const suffix& s : size_suffixes)
            if (rest == s.text)
                found = &s;
        if (!found)
            refuse(text, "has an unknown suffix " + in_quotes(rest), accepted);
        // Dividing the maximum by the scale finds an overflow before the multiplication could wrap
        // into the accepted range.
        if (value > std::numeric_limits<std::uint64_t>::max() / found->scale)
            refuse(text, "is too large", accepted);
        value *= found->scale;
    }
    // The bounds are in bytes and apply after scaling: with high at 4096, 4K passes and 5K is out
    // of range.
    check_range(text, value, low, high, accepted);
    return value;
}

}  // namespace tervane::tool
