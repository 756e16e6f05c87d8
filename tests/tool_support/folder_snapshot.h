#pragma once
// What a folder holds, to compare before and after a refused run: every entry
// below it by name, with its kind and, for a file, its size and contents; for a
// link, where it points. Nothing else (times, modes) counts.

#include <filesystem>
#include <map>
#include <string>

namespace tool_test {

using folder_snapshot = std::map<std::string, std::string>;  // relative name -> kind and contents

folder_snapshot snapshot(const std::filesystem::path& folder);

// The names whose entry differs, was added or went, each with what changed; ""
// when the two are the same.
std::string differences(const folder_snapshot& before, const folder_snapshot& after);

}  // namespace tool_test
