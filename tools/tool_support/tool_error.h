#pragma once
// What the host tools throw for a refusal: one line for the user, without the
// tool's name (main puts that in front). Messages that concern a file or an
// option begin with it: "--kernel 'k.bin': ..." or "--lc '010' ...".

#include <stdexcept>
#include <string>
#include <string_view>

namespace tervane::tool {

struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be taken as written: decidable from its text
// alone, before any file is looked at. Each tool ends with its own status.
struct command_line_error : tool_error {
    using tool_error::tool_error;
};

// A text as a refusal writes it: every control character as an escape (\n,
// \r, \t, else \xNN) and a backslash as \\, so that the refusal stays one
// line and says exactly what was given.
std::string escaped(std::string_view text);
// The same between single quotes, as a refusal quotes a value or a file name
// (named apart from std::quoted, which argument lookup would find first).
std::string in_quotes(std::string_view text);

}  // namespace tervane::tool
