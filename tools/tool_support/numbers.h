#pragma once
// The one reader of numbers on both tools' command lines: decimal, or
// hexadecimal after 0x, and nothing else. No sign, no white space, no octal by a
// leading zero, and no value that does not fit: a refusal quotes the text as
// given and says what is accepted, e.g.
//   '010' has a leading zero (octal is not taken); accepted: a decimal or 0x
//   hexadecimal number from 0 to 8

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

// Its two halves apart, so that a caller can widen what is accepted (a number
// or a keyword) or say which part of a longer text is wrong.
struct number_error : command_line_error {
    number_error(std::string problem, std::string accepted);
    std::string problem;   // "'010' has a leading zero (octal is not taken)"
    std::string accepted;  // "a decimal or 0x hexadecimal number from 0 to 8"
};

// A number from low to high.
std::uint64_t parse_number(std::string_view text, std::uint64_t low, std::uint64_t high);

// A size in bytes from low to high: a number as above, optionally followed by
// K or KiB (times 1024) or M or MiB (times 1048576).
std::uint64_t parse_size(std::string_view text, std::uint64_t low, std::uint64_t high);

// The accepted text of each, as the refusals word it.
std::string number_rule(std::uint64_t low, std::uint64_t high);
std::string size_rule(std::uint64_t low, std::uint64_t high);

// A size as people write it: "256 MiB", "4 KiB", "1000 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace tervane::tool
