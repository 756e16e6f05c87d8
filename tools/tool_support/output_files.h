#pragma once
// Outputs that appear together or not at all, without losing a file that was
// there before.
//
// reserve() checks where each output goes (check_output_place: through a
// symbolic link to the file it names, so the link stays) and makes its part
// file there at once: a new name beside the target, made unique and created
// exclusively (mkstemp), so no earlier file is ever opened. A name too long,
// a folder that cannot be written in or a read-only file system is so refused
// before any work. add() writes each file whole to its part file, flushed to
// disk. commit() swaps each part with its target in one step (renameat2
// RENAME_EXCHANGE, or RENAME_NOREPLACE where the target does not exist yet;
// where the file system has no such renames, a second link and plain renames
// do the same); when a step fails, the steps already made are swapped back.
// Either way the part names then hold what is not wanted (the old files after
// a commit, the new ones after a failure), and those are removed. So at the
// end every new file is in place, or every old one is as it was and no other
// name in the folder has changed. The part files are registered for removal
// should a signal end the tool (signal_cleanup.h), and the commit holds those
// signals back until it is done.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tervane::tool {

class output_files {
public:
    output_files() = default;
    ~output_files();
    output_files(const output_files&) = delete;
    output_files& operator=(const output_files&) = delete;

    // Checks target's place and makes its part file; tool_error naming the
    // target when either fails. Returns the file that will be replaced (the
    // target behind any link).
    std::filesystem::path reserve(const std::filesystem::path& target);
    // Writes data to target's part file, reserving it first if need be;
    // tool_error when it cannot.
    void add(const std::filesystem::path& target, std::span<const std::uint8_t> data);
    // Puts every part in place, or none; tool_error naming the target that
    // failed.
    void commit();

private:
    enum class state { reserved, written, exchanged, placed, kept };
    struct part {
        std::filesystem::path given;   // as the caller named it
        std::filesystem::path target;  // the file replaced (behind any link)
        std::filesystem::path name;    // the part file
        int fd;                        // open until written
        state now;
    };
    std::string undo(std::size_t done);
    std::vector<part> parts_;
};

// One file replaced whole, the same way.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

// The two renames of a commit, on any file system: exchange swaps two
// existing names; no_replace moves from onto a name that does not exist yet
// (EEXIST if it does). 0 or the errno of the step that failed, with both names
// as they were. With renameat2_flags false only the way without renameat2's
// flags is tried (a second link, then plain renames), as on NFS or CIFS; the
// tests use it to check that way.
enum class swap_step { exchange, no_replace };
int swap_names(const std::filesystem::path& from, const std::filesystem::path& to, swap_step step,
               bool renameat2_flags = true);

}  // namespace tervane::tool
