// Decodes a kernel-sized payload (the cross toolchain's MIPS libraries, packed as
// the loader's payload is packed) with our decoder and with liblzma's LZMA-alone
// decoder, and prints speed and instructions per output byte as `name: value`.
//
//   bench-lzma-decode                 all figures
//   bench-lzma-decode --once MODE     one decode (ours, liblzma or none), for callgrind

#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "lzma_alone_header.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/run_program.h"

namespace {

namespace fs = std::filesystem;
namespace lzma_alone = tervane::lzma_alone;
using bytes = std::vector<std::uint8_t>;

constexpr const char* library_folder = "/usr/mips-linux-gnu/lib";
constexpr const char* xz_options = "--lzma1=preset=9e,lc=1,lp=2,pb=2";
constexpr int rounds = 9;  // timed decodes of each decoder, alternating

// The inputs: shared libraries and the payload made from them, all far below this.
const tervane::tool::size_limit input_limit{256u << 20, "256 MiB, more than the benchmark's inputs"};

bytes read_file(const fs::path& path) {
    return tervane::tool::read_file(path, input_limit);
}

// lib*.so.[0-9]*, in name order.
std::vector<fs::path> library_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(library_folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t so = name.find(".so.");
        if (entry.is_regular_file() && name.rfind("lib", 0) == 0 && so != std::string::npos &&
            so + 4 < name.size() && name[so + 4] >= '0' && name[so + 4] <= '9')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Packs `raw` with xz as the build packs the kernel, and writes the real size
// into the header in place of the open size.
bytes pack_with_xz(const bytes& raw, const fs::path& folder) {
    const fs::path raw_file = folder / "mips-libs.bin";
    tervane::tool::write_file(raw_file, raw);
    const tervane::tool::program_run xz =
        tervane::tool::run_program({"xz", "--format=lzma", xz_options, "--stdout", raw_file.string()});
    fs::remove(raw_file);
    bytes packed(xz.output.begin(), xz.output.end());
    if (xz.status != 0 || packed.size() < lzma_alone::header_bytes)
        throw std::runtime_error("xz failed (status " + std::to_string(xz.status) + "): " + xz.errors);
    for (std::uint32_t i = 0; i < lzma_alone::size_field_bytes; ++i)
        packed[lzma_alone::size_field_offset + i] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(raw.size()) >> (8 * i));
    return packed;
}

// The prepared payload, made once and kept under the build folder.
bytes prepared_payload() {
    const fs::path folder = TERVANE_BENCH_DATA_DIR;
    const fs::path payload_file = folder / "mips-libs-9e-lc1-lp2-pb2.lzma";
    if (fs::exists(payload_file))
        return read_file(payload_file);
    fs::create_directories(folder);
    bytes raw;
    for (const fs::path& file : library_files()) {
        const bytes part = read_file(file);
        raw.insert(raw.end(), part.begin(), part.end());
    }
    const bytes packed = pack_with_xz(raw, folder);
    tervane::tool::write_file(payload_file, packed);
    return packed;
}

// The low half of the header's unpacked size.
std::uint32_t header_size(const bytes& payload) {
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < lzma_alone::size_field_bytes / 2; ++i)
        size |= std::uint32_t{payload[lzma_alone::size_field_offset + i]} << (8 * i);
    return size;
}

// Our decoder, as the loader calls it; the header has lc 1, lp 2, pb 2.
void decode_ours(const bytes& payload, bytes& output, std::vector<std::uint32_t>& cells) {
    const lzma_alone::properties split = lzma_alone::split_properties(payload[lzma_alone::properties_offset]);
    lzma_properties_block properties{split.lc, split.lp, split.pb, nullptr};
    cells.resize(probability_cell_count(properties.lc, properties.lp));
    const decode_result result =
        lzma_decode_image(properties, cells.data(), payload.data() + lzma_alone::header_bytes,
                          payload.data() + payload.size(), output.data(),
                          static_cast<std::uint32_t>(output.size()));
    if (result != decode_result::success)
        throw std::runtime_error("our decoder reported a data error");
}

void decode_liblzma(const bytes& payload, bytes& output) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK)
        throw std::runtime_error("lzma_alone_decoder failed");
    stream.next_in = payload.data();
    stream.avail_in = payload.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    lzma_ret ret;
    do
        ret = lzma_code(&stream, LZMA_FINISH);
    while (ret == LZMA_OK && stream.avail_out != 0);
    const bool complete = stream.total_out == output.size() && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&stream);
    if (!complete)
        throw std::runtime_error("liblzma failed with code " + std::to_string(static_cast<int>(ret)));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool valgrind_runs() {
    try {
        return tervane::tool::run_program({"valgrind", "--version"}).status == 0;
    } catch (const std::exception&) {
        return false;  // not installed
    }
}

// Runs this program under callgrind in --once mode and returns its total Ir.
double callgrind_instructions(const char* mode, const fs::path& folder) {
    const fs::path out = folder / (std::string("callgrind.") + mode + ".out");
    // The binary that is running now, run again in its single-decode mode.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const tervane::tool::program_run run = tervane::tool::run_program(
        {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.string(), self, "--once", mode});
    if (run.status != 0)
        throw std::runtime_error("valgrind run failed (status " + std::to_string(run.status) + "): " + run.errors);
    std::ifstream in(out);
    std::string line;
    double total = -1;
    while (std::getline(in, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            total = std::stod(line.substr(line.find(':') + 1));
    fs::remove(out);
    if (total < 0)
        throw std::runtime_error("no instruction total in " + out.string());
    return total;
}

int run_once(const std::string& mode) {
    const bytes payload = prepared_payload();
    bytes output(header_size(payload));
    std::vector<std::uint32_t> cells;
    if (mode == "ours")
        decode_ours(payload, output, cells);
    else if (mode == "liblzma")
        decode_liblzma(payload, output);
    else if (mode != "none")
        throw std::runtime_error("unknown mode " + mode);
    // Keep the output alive and observed, whatever the mode.
    volatile std::uint8_t sink = output.empty() ? 0 : output[output.size() / 2];
    (void)sink;
    return 0;
}

int run_all() {
    const bytes payload = prepared_payload();
    const std::uint32_t size = header_size(payload);
    bytes ours(size), reference(size);
    std::vector<std::uint32_t> cells;

    // Both decoders must agree before anything is timed.
    decode_ours(payload, ours, cells);
    decode_liblzma(payload, reference);
    if (ours != reference)
        throw std::runtime_error("our output differs from liblzma's");

    using clock = std::chrono::steady_clock;
    std::vector<double> ours_mb_s, liblzma_mb_s;
    const double megabytes = size / 1e6;
    for (int round = 0; round < rounds; ++round) {
        auto start = clock::now();
        decode_ours(payload, ours, cells);
        auto middle = clock::now();
        decode_liblzma(payload, reference);
        auto end = clock::now();
        ours_mb_s.push_back(megabytes / std::chrono::duration<double>(middle - start).count());
        liblzma_mb_s.push_back(megabytes / std::chrono::duration<double>(end - middle).count());
    }
    const double ours_median = median(ours_mb_s);
    const double liblzma_median = median(liblzma_mb_s);

    std::printf("payload_path: %s/mips-libs-9e-lc1-lp2-pb2.lzma\n", TERVANE_BENCH_DATA_DIR);
    std::printf("payload_bytes: %zu\n", payload.size());
    std::printf("output_bytes: %u\n", size);
    std::printf("host_decode_mb_s: %.1f\n", ours_median);
    std::printf("liblzma_mb_s: %.1f\n", liblzma_median);
    std::printf("host_decode_ratio: %.3f\n", ours_median / liblzma_median);
    std::fflush(stdout);

    if (!valgrind_runs()) {
        std::printf("host_ipb: unavailable (no valgrind)\nliblzma_ipb: unavailable (no valgrind)\n");
        return 0;
    }
    const fs::path folder = TERVANE_BENCH_DATA_DIR;
    const double baseline = callgrind_instructions("none", folder);
    const double ours_ir = callgrind_instructions("ours", folder);
    const double liblzma_ir = callgrind_instructions("liblzma", folder);
    std::printf("host_ipb: %.2f\n", (ours_ir - baseline) / size);
    std::printf("liblzma_ipb: %.2f\n", (liblzma_ir - baseline) / size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "--once") == 0)
            return run_once(argv[2]);
        return run_all();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-lzma-decode: %s\n", error.what());
        return 1;
    }
}
