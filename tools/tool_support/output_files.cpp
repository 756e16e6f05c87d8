#include "tools/tool_support/output_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& target, int error) {
    throw tool_error("'" + target.string() + "': cannot write: " + std::strerror(error));
}

// A new file's mode, as open() with 0666 would give it under the umask.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t wrote = ::write(fd, data.data(), data.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        data = data.subspan(static_cast<std::size_t>(wrote));
    }
    return 0;
}

int swap_in(const fs::path& from, const fs::path& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace

output_files::~output_files() {
    for (const part& p : parts_)
        if (p.now == state::written || p.now == state::exchanged)
            ::unlink(p.name.c_str());
}

void output_files::add(const fs::path& target, std::span<const std::uint8_t> data) {
    std::string name = target.string() + ".part-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail(target, errno);
    parts_.push_back({target, name, state::written});
    int error = write_all(fd, data);
    if (error == 0 && ::fchmod(fd, new_file_mode()) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail(target, error);
}

void output_files::commit() {
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        part& p = parts_[i];
        struct stat st {};
        const bool exists = ::lstat(p.target.c_str(), &st) == 0;
        std::string problem;
        if (!exists && errno != ENOENT)
            problem = std::string("cannot put in place: ") + std::strerror(errno);
        else if (exists && S_ISDIR(st.st_mode))
            problem = "is a folder; an output must be a file";
        else if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            problem = "is not a regular file; an output replaces it with one";
        else if (const int error = swap_in(p.name, p.target, exists ? RENAME_EXCHANGE : RENAME_NOREPLACE))
            problem = std::string("cannot put in place: ") + std::strerror(error);
        if (!problem.empty())
            throw tool_error("'" + p.target.string() + "': " + problem + undo(i));
        p.now = exists ? state::exchanged : state::placed;
    }
    // The renames themselves reach the disk with each folder.
    for (const part& p : parts_) {
        const fs::path folder = p.target.has_parent_path() ? p.target.parent_path() : fs::path(".");
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

// Swaps back the first `done` parts, last first, and says what could not be.
// A part that cannot be swapped back is kept, since its name then holds the
// old file.
std::string output_files::undo(std::size_t done) {
    std::string left;
    while (done-- > 0) {
        part& p = parts_[done];
        if (p.now == state::exchanged) {
            if (swap_in(p.name, p.target, RENAME_EXCHANGE) == 0) {
                p.now = state::written;
            } else {
                p.now = state::kept;
                left += "; the old '" + p.target.string() + "' is kept as '" + p.name.string() + "'";
            }
        } else if (p.now == state::placed) {
            if (swap_in(p.target, p.name, RENAME_NOREPLACE) == 0)
                p.now = state::written;
            else
                left += "; the new '" + p.target.string() + "' could not be taken back";
        }
    }
    return left;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> data) {
    output_files file;
    file.add(path, data);
    file.commit();
}

}  // namespace tervane::tool
