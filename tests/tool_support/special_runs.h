#pragma once
// Runs of a tool that the tables of refused command lines cannot make as they
// are: as a user without root's rights, and ended by a signal half-way.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tool_support/run_program.h"

namespace tool_test {

// Root passes what a user is refused (a folder without write permission, a
// file without read permission, another user's file in a sticky folder).
bool running_as_root();

// The command as a user without those rights: behind setpriv to nobody when
// the tests run as root, as it is otherwise.
std::vector<std::string> as_unprivileged_user(const std::vector<std::string>& command);

// A row of a table of refusals that root's rights would let through; the
// table's test runs it as_unprivileged_user.
struct user_refusal {
    const char* name;
    std::vector<std::string> arguments;  // {d}: the folder
    const char* message;                 // a fragment of the one line
    bool needs_another_users_file;       // only root can lay that out
};
// A row by its name, in test names and failures.
inline void PrintTo(const user_refusal& row, std::ostream* out) {
    *out << row.name;
}

// Why the row cannot run here (no setpriv as root; another user's file
// without root), or "" when it can.
std::string why_not_runnable(const user_refusal& row);

// What those rows need in a folder a test laid out: the folder and each
// listed input open to other users (mode 0755 and 0644); locked/, where only
// root may write; open/, where anyone may; secret.bin holding secret and
// readable by root alone; sticky/, a sticky folder anyone may write in,
// holding sticky_file, root's own when the tests run as root.
void lay_out_for_a_user(const std::filesystem::path& folder, const std::vector<std::string>& inputs,
                        const std::vector<std::uint8_t>& secret, const std::string& sticky_file);

// Runs command and sends it signal once a name in folder starts with mark;
// after 60 s without one, the signal is sent anyway (unless the command has
// ended by then).
tervane::tool::program_run run_until(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                     const std::string& mark, int signal);

}  // namespace tool_test
