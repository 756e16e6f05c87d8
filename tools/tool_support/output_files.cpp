#include "tools/tool_support/output_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/tool_support/files.h"
#include "tools/tool_support/signal_cleanup.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".part-XXXXXX";
// The longest file name where the file system does not say (pathconf).
constexpr long usual_name_max = 255;

// A new file's mode, as open() with 0666 would give it under the umask.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A new file beside target, created exclusively: NAME.part-XXXXXX, NAME cut
// short where the whole would pass the longest name the folder takes, so that
// any valid NAME has a part file. Its descriptor, or -1 with errno set.
int make_part(const fs::path& target, fs::path& name) {
    const long name_max = ::pathconf(folder_of(target).c_str(), _PC_NAME_MAX);
    const std::size_t longest = static_cast<std::size_t>(name_max > 0 ? name_max : usual_name_max);
    std::string stem = target.filename().string();
    if (longest > part_suffix.size() && stem.size() > longest - part_suffix.size())
        stem.resize(longest - part_suffix.size());
    std::string pattern = (target.has_parent_path() ? target.parent_path() / stem : fs::path(stem)).string();
    pattern += part_suffix;
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    name = pattern;
    return fd;
}

bool no_hard_links(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// from onto the name to, which must not exist, by a second link (link refuses
// an existing name) and the removal of the first; where the file system has no
// hard links, a plain rename after a look.
int move_by_link(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return ::unlink(from.c_str()) == 0 ? 0 : errno;
    if (!no_hard_links(errno))
        return errno;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// a and b swapped by plain renames: b's file is kept under a backup name (a
// second link, so b stays in place until a replaces it in one rename), a takes
// b's name, then the backup takes a's. Without hard links b's file is renamed
// to the backup instead, and b is missing until the next rename.
int exchange_by_links(const fs::path& a, const fs::path& b) {
    fs::path backup;
    int error = EEXIST;
    bool linked = false;
    for (int tries = 0; error == EEXIST && tries < 100; ++tries) {
        const int fd = make_part(b, backup);
        if (fd < 0)
            return errno;
        ::close(fd);
        ::unlink(backup.c_str());
        linked = ::link(b.c_str(), backup.c_str()) == 0;
        error = linked ? 0 : errno;
    }
    if (!linked) {
        if (!no_hard_links(error))
            return error;
        if (::rename(b.c_str(), backup.c_str()) != 0)
            return errno;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) {
        error = errno;
        if (linked)
            ::unlink(backup.c_str());
        else
            ::rename(backup.c_str(), b.c_str());
        return error;
    }
    if (::rename(backup.c_str(), a.c_str()) != 0) {
        error = errno;
        ::rename(b.c_str(), a.c_str());
        ::rename(backup.c_str(), b.c_str());
        return error;
    }
    return 0;
}

}  // namespace

int swap_names(const fs::path& from, const fs::path& to, swap_step step, bool renameat2_flags) {
    if (renameat2_flags) {
        const unsigned flags = step == swap_step::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0)
            return 0;
        // Refused flags (NFS, CIFS, older kernels) take the other way.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
    }
    return step == swap_step::exchange ? exchange_by_links(from, to) : move_by_link(from, to);
}

output_files::~output_files() {
    for (part& p : parts_) {
        if (p.fd >= 0)
            ::close(p.fd);
        if (p.now == state::reserved || p.now == state::written || p.now == state::exchanged) {
            ::unlink(p.name.c_str());
            keep_on_signal(p.name);
        }
    }
}

fs::path output_files::reserve(const fs::path& target) {
    const fs::path place = check_output_place(target);
    fs::path name;
    const signals_held held;  // made and registered together
    const int fd = make_part(place, name);
    if (fd < 0)
        throw tool_error(output_name(target, place) + ": cannot make its part file " + in_quotes(name.string()) +
                         ": " + std::strerror(errno));
    remove_on_signal(name);
    parts_.push_back({target, place, name, fd, state::reserved});
    return place;
}

void output_files::add(const fs::path& target, std::span<const std::uint8_t> data) {
    auto found = std::find_if(parts_.begin(), parts_.end(),
                              [&](const part& p) { return p.given == target && p.now == state::reserved; });
    if (found == parts_.end()) {
        reserve(target);
        found = parts_.end() - 1;
    }
    part& p = *found;
    int error = write_all(p.fd, data);
    if (error == 0 && ::fchmod(p.fd, new_file_mode()) != 0)
        error = errno;
    if (error == 0 && ::fsync(p.fd) != 0)
        error = errno;
    if (::close(p.fd) != 0 && error == 0)
        error = errno;
    p.fd = -1;
    p.now = state::written;
    if (error != 0)
        throw tool_error(output_name(p.given, p.target) + ": cannot write: " + std::strerror(error));
}

void output_files::commit() {
    for (const part& p : parts_)
        if (p.now == state::reserved)
            throw std::logic_error("output '" + p.given.string() + "' is reserved but not written");
    const signals_held held;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        part& p = parts_[i];
        struct stat st {};
        const bool exists = ::lstat(p.target.c_str(), &st) == 0;
        std::string problem;
        if (!exists && errno != ENOENT)
            problem = std::string("cannot put in place: ") + std::strerror(errno);
        else if (exists && S_ISDIR(st.st_mode))
            problem = "is a folder; an output must be a file";
        else if (exists && !S_ISREG(st.st_mode))
            problem = "is not a regular file; an output replaces it with one";
        else if (const int error =
                     swap_names(p.name, p.target, exists ? swap_step::exchange : swap_step::no_replace))
            problem = std::string("cannot put in place: ") + std::strerror(error);
        if (!problem.empty())
            throw tool_error(output_name(p.given, p.target) + ": " + problem + undo(i));
        p.now = exists ? state::exchanged : state::placed;
    }
    for (const part& p : parts_)
        if (p.now == state::placed)
            keep_on_signal(p.name);
    // The renames themselves reach the disk with each folder.
    for (const part& p : parts_) {
        const int fd = ::open(folder_of(p.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
            if (swap_names(p.name, p.target, swap_step::exchange) == 0) {
                p.now = state::written;
            } else {
                p.now = state::kept;
                keep_on_signal(p.name);
                left += "; the old " + in_quotes(p.target.string()) + " is kept as " + in_quotes(p.name.string());
            }
        } else if (p.now == state::placed) {
            if (swap_names(p.target, p.name, swap_step::no_replace) == 0)
                p.now = state::written;
            else
                left += "; the new " + in_quotes(p.target.string()) + " could not be taken back";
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
