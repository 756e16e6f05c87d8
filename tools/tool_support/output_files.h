#pragma once
// Outputs that appear together or not at all, without losing a file that was
// there before.
//
// add() writes each file whole to a part file of its own beside its target: a
// new name made unique and created exclusively (mkstemp), so no earlier file is
// ever opened, then flushed to disk. commit() swaps each part with its target
// in one step (renameat2 RENAME_EXCHANGE, or RENAME_NOREPLACE where the target
// does not exist yet); when a step fails, the steps already made are swapped
// back. Either way the part names then hold what is not wanted (the old files
// after a commit, the new ones after a failure), and those are removed. So at
// the end every new file is in place, or every old one is as it was and no
// other name in the folder has changed.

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

    // Writes data to a new part file beside target; tool_error when it cannot.
    void add(const std::filesystem::path& target, std::span<const std::uint8_t> data);
    // Puts every part in place, or none; tool_error naming the target that
    // failed.
    void commit();

private:
    enum class state { written, exchanged, placed, kept };
    struct part {
        std::filesystem::path target;
        std::filesystem::path name;
        state now;
    };
    std::string undo(std::size_t done);
    std::vector<part> parts_;
};

// One file replaced whole, the same way.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace tervane::tool
