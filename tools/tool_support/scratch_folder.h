#pragma once
// A private folder under the system's temporary folder ($TMPDIR, else /tmp),
// made new (mkdtemp) and removed with everything in it when the object goes.
// The folder and every file named through it (operator/) are registered for
// removal should the tool be ended by a signal (signal_cleanup.h).

#include <filesystem>
#include <string>
#include <vector>

namespace tervane::tool {

class scratch_folder {
public:
    // name: the start of the folder's name, e.g. "tervane-mkimage".
    explicit scratch_folder(const std::string& name);
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A file in the folder.
    std::filesystem::path operator/(const std::string& name) const;

private:
    std::filesystem::path path_;
    mutable std::vector<std::filesystem::path> files_;  // named through operator/
};

}  // namespace tervane::tool
