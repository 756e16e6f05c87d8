// Reading goes through the descriptor: open, fstat (a folder is refused
// there), then read() in chunks up to the cap plus one byte.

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

[[noreturn]] void refuse(const fs::path& path, const std::string& problem) {
    throw tool_error("'" + path.string() + "': " + problem);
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
    const descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        refuse(path, "cannot open: " + system_reason(errno));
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

}  // namespace

bytes read_file(const fs::path& path, const size_limit& limit) {
    return read_with_limits(path, limit, nullptr);
}

bytes read_file(const fs::path& path, const size_limit& raw, const size_limit& elf) {
    return read_with_limits(path, raw, &elf);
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
        throw command_line_error("'" + std::string(text) + "' " + problem + "; accepted: " + std::string(accepted));
    };
    if (text.empty())
        refuse_text("is empty");
    if (text.back() == '/')
        refuse_text("ends in a folder separator");
}

void check_output_place(const fs::path& path) {
    const fs::path folder = folder_of(path);
    struct stat folder_stat {};
    if (::stat(folder.c_str(), &folder_stat) != 0)
        refuse(path, "cannot use its folder '" + folder.string() + "': " + system_reason(errno));
    if (!S_ISDIR(folder_stat.st_mode))
        refuse(path, "'" + folder.string() + "' is not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        refuse(path, "cannot write in its folder '" + folder.string() + "': " + system_reason(errno));
    if (const auto target = stat_of(path)) {
        if (S_ISDIR(target->st_mode))
            refuse(path, "is a folder; an output must be a file");
        if (!S_ISREG(target->st_mode))
            refuse(path, "is not a regular file; an output replaces it with one");
    }
}

}  // namespace tervane::tool
