#pragma once
// Files in for the host tools, and the checks on output paths made before any
// work. Inputs are read whole with a size cap, so that /dev/zero, an endless
// pipe or a wrong file ends with a message at the limit, never a hang or a huge
// allocation. Refusals are tool_error with the path quoted first:
//   'k.bin': cannot open: No such file or directory
// and the caller puts the option or role in front ("--kernel 'k.bin': ...").

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::tool {

using bytes = std::vector<std::uint8_t>;

// The most an input may hold, and that limit in words: a refusal reads
// "larger than " + what.
struct size_limit {
    std::uint64_t bytes;
    std::string what;
};

// The whole file; refused when it cannot be opened or read (with the system's
// reason; a folder too), or when it holds more than limit.bytes (found by
// reading one byte more, so a file without an end is read only that far). It
// is opened without waiting, so a named pipe that no one writes reads as empty
// instead of hanging.
bytes read_file(const std::filesystem::path& path, const size_limit& limit);
// The same, with the limit chosen by the first bytes: elf for a file that
// starts as an ELF, raw for any other.
bytes read_file(const std::filesystem::path& path, const size_limit& raw, const size_limit& elf);

// Writes all of data to the descriptor: 0, or the errno of the write that
// failed.
int write_all(int fd, std::span<const std::uint8_t> data);

// Both paths name one existing file: same device and inode, links followed.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Both paths would name one file once written: the same existing file, or the
// same name in the same folder while neither exists. Give it the paths that
// check_output_place returns, so that links are followed.
bool same_output(const std::filesystem::path& a, const std::filesystem::path& b);

// An output path as written: refused (command_line_error) when it is empty or
// ends in a folder separator: "'TEXT' is empty; accepted: ACCEPTED".
void check_output_text(std::string_view text, std::string_view accepted);

// The file a write to path replaces: path itself, or where path is a symbolic
// link (through a chain of links, the last one dangling too) the path the last
// link names, so that an output is written through its link and the link
// stays. Refused when a link cannot be read, the links loop, or an existing
// file behind them cannot be named (a /proc link to a pipe or to a deleted
// file).
std::filesystem::path output_target(const std::filesystem::path& path);

// Where an output goes, checked at its target (output_target): its folder
// exists and can be written in; the target is no folder or other kind of file
// that a new file would replace; it can be replaced there (not someone else's
// file in a sticky folder); any error looking at it other than "no such file"
// is refused. Returns the target.
std::filesystem::path check_output_place(const std::filesystem::path& path);

// An output as messages name it: 'PATH', and for a link 'PATH' (a link to
// 'TARGET').
std::string output_name(const std::filesystem::path& path, const std::filesystem::path& target);

}  // namespace tervane::tool
