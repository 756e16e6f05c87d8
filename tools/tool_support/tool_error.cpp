/*
 * Turns text from outside into one printable line for messages, byte by byte; in_quotes adds the
 * quotes around what escaped returns.
 */
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

std::string escaped(std::string_view text) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, pass unchanged; 0x1b becomes \x1b.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte == 0x7f)
            out += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
        else
            out += c;
    }
    return out;
}

std::string in_quotes(std::string_view text) {
    return "'" + escaped(text) + "'";
}

}  // namespace tervane::tool
