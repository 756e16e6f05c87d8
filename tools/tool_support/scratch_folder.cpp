/*
 * Makes a uniquely named folder and keeps the signal cleanup list in step with it. The folder is
 * registered first and its files after it, so the handler, which works from the last entry back,
 * empties the folder before rmdir, which takes only an empty one.
 */
#include "tools/tool_support/scratch_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/tool_support/signal_cleanup.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

scratch_folder::scratch_folder(const std::string& name) {
    const char* tmpdir = std::getenv("TMPDIR");
    const bool from_tmpdir = tmpdir && *tmpdir;
    const std::filesystem::path parent = from_tmpdir ? tmpdir : "/tmp";
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw tool_error("cannot make a scratch folder in " + std::string(from_tmpdir ? "TMPDIR " : "") +
                         in_quotes(parent.string()) + ": " + std::strerror(errno));
    path_ = pattern;
    remove_on_signal(path_, removal::folder);
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    // Removed before the entries are dropped: a signal in between finds paths already gone, and
    // unlink or rmdir on those merely fails.
    std::filesystem::remove_all(path_, ignored);
    for (const std::filesystem::path& file : files_)
        keep_on_signal(file);
    keep_on_signal(path_);
}

std::filesystem::path scratch_folder::operator/(const std::string& name) const {
    std::filesystem::path file = path_ / name;
    // Asking for the same name again gives the same path without a second entry.
    if (std::find(files_.begin(), files_.end(), file) == files_.end()) {
        remove_on_signal(file);
        files_.push_back(file);
    }
    return file;
}

}  // namespace tervane::tool
