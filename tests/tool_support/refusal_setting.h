#pragma once
// What the tools' tables of refused command lines share, one row at a time: a
// fresh folder laid out by the table, an endless pipe outside it, the row's
// words with "{d}" standing for the folder and "{pipe}" for the pipe, and the
// folder's snapshot from before the run to compare with afterwards.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/tool_support/endless_pipe.h"
#include "tests/tool_support/folder_snapshot.h"
#include "tools/tool_support/scratch_folder.h"

namespace tool_test {

class refusal_setting {
public:
    explicit refusal_setting(const std::function<void(const std::filesystem::path&)>& lay_out);

    const std::filesystem::path& folder() const { return folder_.path(); }
    // text with {d} and {pipe} filled in.
    std::string filled(std::string text) const;
    // Each word filled in.
    std::vector<std::string> filled(const std::vector<std::string>& words) const;
    // What changed in the folder since it was laid out; "" for nothing.
    std::string changes() const;

private:
    tervane::tool::scratch_folder folder_{"tervane-refusal"};
    tervane::tool::scratch_folder pipes_{"tervane-refusal-pipe"};
    endless_pipe pipe_{pipes_ / "zeros"};
    folder_snapshot before_;
};

}  // namespace tool_test
