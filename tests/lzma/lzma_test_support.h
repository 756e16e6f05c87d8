#pragma once
// Shared by the decoder's tests: sample inputs, liblzma as the reference encoder,
// the header and decoder run the way the loader runs them, and guard pages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <lzma.h>

#include "boot/lzma/lzma_decoder.h"

namespace lzma_test {

using bytes = std::vector<std::uint8_t>;

// ---- Sample inputs ----
// Text from the system's licence texts, the first `limit` bytes.
bytes text_sample(std::size_t limit);
// MIPS machine code from the cross toolchain's libraries, the first `limit` bytes.
bytes mips_code_sample(std::size_t limit);
// Deterministic pseudo-random bytes.
bytes random_sample(std::size_t size, std::uint32_t seed);
// A few KiB of text, MIPS code, a run of one byte, random bytes and a counting
// run: literals, matches and reps of every kind occur in its streams.
bytes mixed_sample();

// ---- liblzma as encoder ----
struct encoder_settings {
    std::uint32_t preset;     // 0 to 9, optionally | LZMA_PRESET_EXTREME
    lzma_match_finder match_finder;
    lzma_mode mode;
    std::uint32_t lc, lp, pb;
};
// The LZMA-alone stream liblzma writes (size left open, end marker at the end).
bytes liblzma_alone_encode(const bytes& input, const encoder_settings& settings);
// The settings of a preset as liblzma chooses them, with lc, lp and pb replaced.
encoder_settings preset_settings(std::uint32_t preset, std::uint32_t lc, std::uint32_t lp,
                                 std::uint32_t pb);
// Writes `size` into header bytes 5..12, low half first, as the build does.
void set_header_size(bytes& stream, std::uint64_t size);
// liblzma's own decoding of an LZMA-alone stream.
bytes liblzma_alone_decode(const bytes& stream);

// ---- The loader's path: header read, then the decoder ----
struct decode_outcome {
    bool header_accepted;
    decode_result result;
    bytes output;  // kernel_image_size bytes, unwritten ones left at `fill`
};
// Reads the header through lzma_read_properties, then decodes the rest into an
// output of kernel_image_size bytes prefilled with `fill`.
decode_outcome decode_payload(const bytes& payload, std::uint8_t fill = 0xA5);

// ---- Guard pages ----
// A run of read-write pages followed by one inaccessible page; `place` puts data
// so that its last byte lies just before the inaccessible page.
class guarded_region {
public:
    explicit guarded_region(std::size_t capacity);
    ~guarded_region();
    guarded_region(const guarded_region&) = delete;
    guarded_region& operator=(const guarded_region&) = delete;

    // The last `size` bytes before the guard, filled with `fill`.
    std::uint8_t* tail(std::size_t size, std::uint8_t fill);
    // The last data.size() bytes before the guard, holding a copy of data.
    std::uint8_t* place(const std::uint8_t* data, std::size_t size);
    std::uint8_t* guard() const { return guard_; }

private:
    std::uint8_t* base_;
    std::size_t mapped_;
    std::uint8_t* guard_;
};

// Returns the description of the first place where `output` breaks the rule
// "a prefix equal to `reference`, then only `fill`", or an empty string.
std::string check_partial_output(const std::uint8_t* output, std::size_t size,
                                 const bytes& reference, std::uint8_t fill);

}  // namespace lzma_test
