/*
 * Builds test inputs from installed files or a seeded generator, and runs a payload through the
 * header read and then the decoder. The two stages are joined by the global loader_variables: the
 * header read leaves the properties, the size and the cursor there, and the decoder call takes
 * them from it. That block is reset at each run, so runs don't affect one another, but they can't
 * overlap. The output is prefilled, which lets the partial-output check tell written bytes from
 * untouched ones.
 */
#include "tests/lzma/lzma_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "boot/payload_header.h"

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
    // Directory order is unspecified; sorting makes the same installation give the same sample
    // each time.
    std::sort(files.begin(), files.end());
    bytes out;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (out.size() >= limit)
            break;
    }
    // Too little data throws, since the resize below would otherwise pad the sample with zeros.
    if (out.size() < limit)
        throw std::runtime_error("not enough sample data in " + folder.string());
    out.resize(limit);
    return out;
}

}  // namespace

bytes text_sample(std::size_t limit) {
    // Plain English prose: the licence texts that every Debian system carries.
    return gather_files("/usr/share/common-licenses", limit, [](const std::string& name) {
        // rfind with start 0 can only match at the beginning, so this is a prefix test.
        return name.rfind("GPL", 0) == 0 || name.rfind("LGPL", 0) == 0;
    });
}

bytes mips_code_sample(std::size_t limit) {
    // Big-endian MIPS shared libraries installed with the cross toolchain.
    return gather_files("/usr/mips-linux-gnu/lib", limit, [](const std::string& name) {
        // Takes names with something after ".so.", such as libc.so.6, and passes over a plain
        // libc.so.
        return name.rfind("lib", 0) == 0 && name.find(".so.") != std::string::npos;
    });
}

bytes random_sample(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    bytes out(size);
    // Each byte is the top eight bits of one 32-bit draw, so a seed gives the same bytes on every
    // platform.
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator() >> 24);
    return out;
}

// A rejected header returns early with an empty output and a zero-initialised result, so
// header_accepted must be looked at first.
decode_outcome decode_payload(const bytes& payload, std::uint8_t fill) {
    loader_variables = variable_block{};
    decode_outcome outcome{};
    outcome.header_accepted =
        lzma_read_properties(payload.data(), payload.data() + payload.size()) ==
        header_result::accepted;
    if (!outcome.header_accepted)
        return outcome;
    const std::uint32_t size = loader_variables.kernel_image_size;
    // The size comes from the payload, so it is capped at 256 MiB before it decides an allocation.
    if (size > (1u << 28))
        throw std::runtime_error("header size too large for a test: " + std::to_string(size));
    lzma_properties_block& properties = loader_variables.lzma_properties;
    std::vector<std::uint32_t> cells(probability_cell_count(properties.lc, properties.lp));
    outcome.output.assign(size, fill);
    const std::uint8_t* input = loader_variables.payload_cursor;
    outcome.result = lzma_decode_image(properties, cells.data(), input,
                                       input + loader_variables.payload_remaining,
                                       outcome.output.data(), size);
    return outcome;
}

// With reference 1 2 3 4 and fill A5, output 1 2 A5 A5 passes, while 1 2 A5 4 reports byte 3. An
// output longer than the reference must hold the fill from the reference's end on.
std::string check_partial_output(const std::uint8_t* output, std::size_t size,
                                 const bytes& reference, std::uint8_t fill) {
    std::size_t same = 0;
    while (same < size && same < reference.size() && output[same] == reference[same])
        ++same;
    for (std::size_t i = same; i < size; ++i)
        if (output[i] != fill) {
            std::ostringstream text;
            text << "byte " << i << " is " << int(output[i]) << ": neither the reference's "
                 << "(the prefix ends at " << same << ") nor the fill";
            return text.str();
        }
    return {};
}

}  // namespace lzma_test
