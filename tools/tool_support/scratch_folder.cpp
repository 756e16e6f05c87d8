#include "tools/tool_support/scratch_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

scratch_folder::scratch_folder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw tool_error("cannot make a scratch folder '" + pattern + "': " + std::strerror(errno));
    path_ = pattern;
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tervane::tool
