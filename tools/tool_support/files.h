#pragma once
// Files in for the host tools, and the checks on output paths made before any
// work. Inputs are read whole with a size cap, so that /dev/zero, an endless
// pipe or a wrong file ends with a message at the limit, never a hang or a huge
// allocation. Refusals are tool_error with the path quoted first:
//   'k.bin': cannot open: No such file or directory
// and the caller puts the option or role in front ("--kernel 'k.bin': ...").

#include <cstdint>
#include <filesystem>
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
// reading one byte more, so a file without an end is read only that far).
bytes read_file(const std::filesystem::path& path, const size_limit& limit);
// The same, with the limit chosen by the first bytes: elf for a file that
// starts as an ELF, raw for any other.
bytes read_file(const std::filesystem::path& path, const size_limit& raw, const size_limit& elf);

// Both paths name one existing file: same device and inode, links followed.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Both paths would name one file once written: the same existing file, or the
// same name in the same folder while neither exists.
bool same_output(const std::filesystem::path& a, const std::filesystem::path& b);

// An output path as written: refused (command_line_error) when it is empty or
// ends in a folder separator: "'TEXT' is empty; accepted: ACCEPTED".
void check_output_text(std::string_view text, std::string_view accepted);
// Where an output goes: its folder exists and can be written in, and the name
// is not a folder or any other kind of file that a new file would replace.
void check_output_place(const std::filesystem::path& path);

}  // namespace tervane::tool
