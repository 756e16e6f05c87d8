#include "tests/lzma/support/samples.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lzma_test {

namespace {

// Appends the files of `folder` whose names pass `wanted`, in name order, until
// `limit` bytes are gathered.
template <typename Predicate>
bytes gather_files(const std::filesystem::path& folder, std::size_t limit, Predicate wanted) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && wanted(entry.path().filename().string()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    bytes out;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (out.size() >= limit)
            break;
    }
    if (out.size() < limit)
        throw std::runtime_error("not enough sample data in " + folder.string());
    out.resize(limit);
    return out;
}

}  // namespace

bytes text_sample(std::size_t limit) {
    // Plain English prose: the licence texts that every Debian system carries.
    return gather_files("/usr/share/common-licenses", limit, [](const std::string& name) {
        return name.rfind("GPL", 0) == 0 || name.rfind("LGPL", 0) == 0;
    });
}

bytes mips_code_sample(std::size_t limit) {
    // Big-endian MIPS shared libraries installed with the cross toolchain.
    return gather_files("/usr/mips-linux-gnu/lib", limit, [](const std::string& name) {
        return name.rfind("lib", 0) == 0 && name.find(".so.") != std::string::npos;
    });
}

bytes random_sample(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator() >> 24);
    return out;
}

}  // namespace lzma_test
