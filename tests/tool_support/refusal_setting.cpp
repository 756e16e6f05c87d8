/*
 * Prepares one table row's folder: the constructor runs the layout and only then takes the
 * snapshot, so that changes() reports what happened later and not the layout itself.
 */
#include "tests/tool_support/refusal_setting.h"

namespace tool_test {

refusal_setting::refusal_setting(const std::function<void(const std::filesystem::path&)>& lay_out) {
    lay_out(folder_.path());
    before_ = snapshot(folder_.path());
}

std::string refusal_setting::filled(std::string text) const {
    // The search starts again from the front until the mark is gone, so "{d}/a:{d}/b" gets both
    // folders.
    for (const auto& [mark, value] :
         {std::pair{std::string("{d}"), folder_.path().string()}, {"{pipe}", pipe_.path().string()}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), value);
    return text;
}

std::vector<std::string> refusal_setting::filled(const std::vector<std::string>& words) const {
    std::vector<std::string> result;
    for (const std::string& word : words)
        result.push_back(filled(word));
    return result;
}

std::string refusal_setting::changes() const {
    return differences(before_, snapshot(folder_.path()));
}

}  // namespace tool_test
