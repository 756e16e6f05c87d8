#include "tests/lzma/lzma_test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

void check(lzma_ret ret, const char* what) {
    if (ret != LZMA_OK)
        throw std::runtime_error(std::string(what) + " failed with liblzma code " +
                                 std::to_string(static_cast<int>(ret)));
}

// Runs a prepared liblzma stream over all of `input` to its end.
bytes run_stream(lzma_stream& stream, const bytes& input) {
    bytes out(input.size() + input.size() / 2 + 4096);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    for (;;) {
        const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK) {
            lzma_end(&stream);
            throw std::runtime_error("liblzma coding failed with code " +
                                     std::to_string(static_cast<int>(ret)));
        }
        if (stream.avail_out == 0) {
            const std::size_t used = out.size();
            out.resize(used * 2);
            stream.next_out = out.data() + used;
            stream.avail_out = out.size() - used;
        }
    }
    out.resize(stream.total_out);
    lzma_end(&stream);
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

bytes mixed_sample() {
    bytes out = text_sample(3000);
    const bytes code = mips_code_sample(3000);
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), 500, 'x');
    const bytes noise = random_sample(800, 7);
    out.insert(out.end(), noise.begin(), noise.end());
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i)
            out.push_back(static_cast<std::uint8_t>(i));
    // Text and code again, far back: long matches and the rep distances.
    out.insert(out.end(), out.begin() + 1000, out.begin() + 1600);
    out.insert(out.end(), out.begin() + 3300, out.begin() + 3700);
    return out;
}

encoder_settings preset_settings(std::uint32_t preset, std::uint32_t lc, std::uint32_t lp,
                                 std::uint32_t pb) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset))
        throw std::runtime_error("liblzma has no preset " + std::to_string(preset));
    return {preset, options.mf, options.mode, lc, lp, pb};
}

bytes liblzma_alone_encode(const bytes& input, const encoder_settings& settings) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, settings.preset))
        throw std::runtime_error("liblzma has no preset " + std::to_string(settings.preset));
    options.mf = settings.match_finder;
    options.mode = settings.mode;
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    lzma_stream stream = LZMA_STREAM_INIT;
    check(lzma_alone_encoder(&stream, &options), "lzma_alone_encoder");
    return run_stream(stream, input);
}

void set_header_size(bytes& stream, std::uint64_t size) {
    for (int i = 0; i < 8; ++i)
        stream.at(5 + i) = static_cast<std::uint8_t>(size >> (8 * i));
}

bytes liblzma_alone_decode(const bytes& stream) {
    lzma_stream decoder = LZMA_STREAM_INIT;
    check(lzma_alone_decoder(&decoder, UINT64_MAX), "lzma_alone_decoder");
    return run_stream(decoder, stream);
}

decode_outcome decode_payload(const bytes& payload, std::uint8_t fill) {
    loader_variables = variable_block{};
    decode_outcome outcome{};
    outcome.header_accepted =
        lzma_read_properties(payload.data(), payload.data() + payload.size()) ==
        header_result::accepted;
    if (!outcome.header_accepted)
        return outcome;
    const std::uint32_t size = loader_variables.kernel_image_size;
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

guarded_region::guarded_region(std::size_t capacity) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t usable = (capacity + page - 1) / page * page;
    mapped_ = usable + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(p);
    guard_ = base_ + usable;
    if (mprotect(guard_, page, PROT_NONE) != 0) {
        munmap(base_, mapped_);
        throw std::runtime_error("mprotect failed");
    }
}

guarded_region::~guarded_region() { munmap(base_, mapped_); }

std::uint8_t* guarded_region::tail(std::size_t size, std::uint8_t fill) {
    if (size > static_cast<std::size_t>(guard_ - base_))
        throw std::runtime_error("guarded region too small");
    std::uint8_t* start = guard_ - size;
    std::memset(start, fill, size);
    return start;
}

std::uint8_t* guarded_region::place(const std::uint8_t* data, std::size_t size) {
    std::uint8_t* start = tail(size, 0);
    if (size != 0)
        std::memcpy(start, data, size);
    return start;
}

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
