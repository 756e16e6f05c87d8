// Reading goes through the descriptor: open without waiting (O_NONBLOCK, then
// cleared), fstat (a folder is refused there), then read() in chunks up to the
// cap plus one byte.

#include "tools/tool_support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tools/tool_support/elf_reader.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk_bytes = 1 << 16;
// How many bytes decide between the raw and the ELF limit.
constexpr std::size_t magic_bytes = 4;
// Links followed in a row before the chain counts as a loop, as the kernel
// counts them.
constexpr int most_links = 40;

[[noreturn]] void refuse(const fs::path& path, const std::string& problem) {
    throw tool_error(in_quotes(path.string()) + ": " + problem);
}

[[noreturn]] void refuse_named(const std::string& name, const std::string& problem) {
    throw tool_error(name + ": " + problem);
}

std::string system_reason(int error) {
    return std::strerror(error);
}

struct descriptor {
    int fd;
    ~descriptor() { ::close(fd); }
};

std::optional<struct stat> stat_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Appends to data until it holds total bytes or the file ends.
void read_up_to(int fd, const fs::path& path, bytes& data, std::uint64_t total) {
    std::uint8_t chunk[chunk_bytes];
    while (data.size() < total) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, total - data.size()));
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            refuse(path, "cannot read: " + system_reason(errno));
        if (got == 0)
            return;
        data.insert(data.end(), chunk, chunk + got);
    }
}

bytes read_with_limits(const fs::path& path, const size_limit& raw, const size_limit* elf) {
    // A named pipe opened for reading waits for a writer, unless O_NONBLOCK;
    // reads then wait for data as usual, and end at once if no one writes.
    const descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0)
        refuse(path, "cannot open: " + system_reason(errno));
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        refuse(path, "cannot read: " + system_reason(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        refuse(path, "cannot read: " + system_reason(errno));
    if (S_ISDIR(st.st_mode))
        refuse(path, "cannot read: " + system_reason(EISDIR));

    bytes data;
    const size_limit* limit = &raw;
    if (elf) {
        read_up_to(file.fd, path, data, magic_bytes);
        if (is_elf(data))
            limit = elf;
    }
    // A regular file says its size: one over the limit is refused unread.
    if (S_ISREG(st.st_mode)) {
        if (static_cast<std::uint64_t>(st.st_size) > limit->bytes)
            refuse(path, "larger than " + limit->what);
        data.reserve(static_cast<std::size_t>(st.st_size));
    }
    read_up_to(file.fd, path, data, limit->bytes + 1);
    if (data.size() > limit->bytes)
        refuse(path, "larger than " + limit->what);
    return data;
}

// What a link holds; refused when it cannot be read.
fs::path link_text(const fs::path& link, const fs::path& given) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), text.data(), text.size());
        if (got < 0)
            refuse(given, "cannot read the link " + in_quotes(link.string()) + ": " + system_reason(errno));
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

bytes read_file(const fs::path& path, const size_limit& limit) {
    return read_with_limits(path, limit, nullptr);
}

bytes read_file(const fs::path& path, const size_limit& raw, const size_limit& elf) {
    return read_with_limits(path, raw, &elf);
}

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

bool same_file(const fs::path& a, const fs::path& b) {
    const auto first = stat_of(a), second = stat_of(b);
    return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

bool same_output(const fs::path& a, const fs::path& b) {
    const bool a_exists = stat_of(a).has_value(), b_exists = stat_of(b).has_value();
    if (a_exists || b_exists)
        return same_file(a, b);
    return a.filename() == b.filename() && same_file(folder_of(a), folder_of(b));
}

void check_output_text(std::string_view text, std::string_view accepted) {
    const auto refuse_text = [&](const char* problem) {
        throw command_line_error(in_quotes(text) + " " + problem + "; accepted: " + std::string(accepted));
    };
    if (text.empty())
        refuse_text("is empty");
    if (text.back() == '/')
        refuse_text("ends in a folder separator");
}

fs::path output_target(const fs::path& path) {
    fs::path target = path;
    fs::path last_text;  // what the last link holds
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) {
            // Nothing there (or its folder missing, which the place's check
            // says): a new file goes to this name.
            if (errno == ENOENT || errno == ENOTDIR)
                break;
            refuse(path, "cannot use it: " + system_reason(errno));
        }
        if (!S_ISLNK(st.st_mode))
            break;
        if (links == most_links)
            refuse(path, "cannot use it: " + system_reason(ELOOP));
        const fs::path named = link_text(target, path);
        last_text = named;
        // A relative link is read from the folder that holds it.
        target = named.is_absolute() ? named : folder_of(target) / named;
    }
    // Where the links lead to an existing file, the name found must be that
    // file: a link of /proc names a pipe or a deleted file by a text that is
    // no path to it.
    if (target != path) {
        const auto through = stat_of(path);
        struct stat found {};
        const bool named = ::lstat(target.c_str(), &found) == 0;
        if (through && !(named && found.st_dev == through->st_dev && found.st_ino == through->st_ino))
            refuse(path, "is a link that leads to " + in_quotes(last_text.string()) +
                             ", which names no file that can be replaced");
    }
    return target;
}

std::string output_name(const fs::path& path, const fs::path& target) {
    const std::string name = in_quotes(path.string());
    return target == path ? name : name + " (a link to " + in_quotes(target.string()) + ")";
}

fs::path check_output_place(const fs::path& path) {
    const fs::path target = output_target(path);
    const std::string name = output_name(path, target);
    const fs::path folder = folder_of(target);
    struct stat folder_stat {};
    if (::stat(folder.c_str(), &folder_stat) != 0)
        refuse_named(name, "cannot use its folder " + in_quotes(folder.string()) + ": " + system_reason(errno));
    if (!S_ISDIR(folder_stat.st_mode))
        refuse_named(name, in_quotes(folder.string()) + " is not a folder");
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        refuse_named(name, "cannot use it: " + system_reason(errno));
    if (exists && S_ISDIR(st.st_mode))
        refuse_named(name, "is a folder; an output must be a file");
    if (exists && !S_ISREG(st.st_mode))
        refuse_named(name, "is not a regular file; an output replaces it with one");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        refuse_named(name, "cannot write in its folder " + in_quotes(folder.string()) + ": " + system_reason(errno));
    if (!exists)
        return target;
    // In a sticky folder only the file's owner, the folder's owner or root
    // may replace a file.
    const uid_t user = ::geteuid();
    if ((folder_stat.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user && folder_stat.st_uid != user)
        refuse_named(name, "cannot be replaced: its folder " + in_quotes(folder.string()) +
                               " is sticky and the file is another user's");
    return target;
}

}  // namespace tervane::tool
