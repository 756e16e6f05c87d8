#pragma once
// A private folder under the system's temporary folder, made new (mkdtemp) and
// removed with everything in it when the object goes.

#include <filesystem>
#include <string>

namespace tervane::tool {

class scratch_folder {
public:
    // name: the start of the folder's name, e.g. "tervane-mkimage".
    explicit scratch_folder(const std::string& name);
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tervane::tool
