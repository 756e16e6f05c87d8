#pragma once
// What the host tools throw for a refusal: one line for the user, without the
// tool's name (main puts that in front). Messages that concern a file or an
// option begin with it: "--kernel 'k.bin': ..." or "--lc '010' ...".

#include <stdexcept>

namespace tervane::tool {

struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be taken as written: decidable from its text
// alone, before any file is looked at. Each tool ends with its own status.
struct command_line_error : tool_error {
    using tool_error::tool_error;
};

}  // namespace tervane::tool
