/*
 * Turns a folder tree into a map from relative names to descriptive texts, and words the
 * differences between two such maps. The walk is recursive and fills one map shared by all its
 * levels. Comparing needs the maps alone, so the first must be taken before the tree changes.
 */
#include "tests/tool_support/folder_snapshot.h"

#include "tools/tool_support/files.h"

namespace tool_test {

namespace fs = std::filesystem;

namespace {

// Every entry below folder, named from top (as written, links not followed).
void add_entries(const fs::path& top, const fs::path& folder, folder_snapshot& entries) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(top).string();
        const fs::file_status status = entry.symlink_status();
        // Tested first, on the entry's own status: a link to a folder is recorded but never
        // entered, so links that form a loop cannot make the walk endless.
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
            add_entries(top, entry.path(), entries);
        } else if (fs::is_regular_file(status)) {
            const auto contents = tervane::tool::read_file(entry.path(), {64u << 20, "64 MiB"});
            entries[name] = "file of " + std::to_string(contents.size()) + " bytes: " +
                            std::string(contents.begin(), contents.end());
        } else {
            entries[name] = "other";
        }
    }
}

}  // namespace

folder_snapshot snapshot(const fs::path& folder) {
    folder_snapshot entries;
    add_entries(folder, folder, entries);
    return entries;
}

std::string differences(const folder_snapshot& before, const folder_snapshot& after) {
    std::string text;
    // Drops file contents from the report: "file of 3 bytes: abc" becomes "file of 3 bytes".
    // Without a colon, find gives npos and the entry stays whole.
    const auto head = [](const std::string& entry) { return entry.substr(0, entry.find(':')); };
    for (const auto& [name, entry] : before) {
        const auto now = after.find(name);
        if (now == after.end())
            text += name + " went (" + head(entry) + "); ";
        else if (now->second != entry)
            text += name + " changed (" + head(entry) + ", now " + head(now->second) + "); ";
    }
    for (const auto& [name, entry] : after)
        if (!before.contains(name))
            text += name + " appeared (" + head(entry) + "); ";
    return text;
}

}  // namespace tool_test
