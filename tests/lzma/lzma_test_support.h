#pragma once
// Shared by the decoder's tests: sample inputs, and the header and decoder run
// the way the loader runs them. Guard pages, liblzma and the small mixed input
// are in tests/lzma_support, shared with the encoder's tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// ---- The loader's path: header read, then the decoder ----
struct decode_outcome {
    bool header_accepted;
    decode_result result;
    bytes output;  // kernel_image_size bytes, unwritten ones left at `fill`
};
// Reads the header through lzma_read_properties, then decodes the rest into an
// output of kernel_image_size bytes prefilled with `fill`.
decode_outcome decode_payload(const bytes& payload, std::uint8_t fill = 0xA5);

// Returns the description of the first place where `output` breaks the rule
// "a prefix equal to `reference`, then only `fill`", or an empty string.
std::string check_partial_output(const std::uint8_t* output, std::size_t size,
                                 const bytes& reference, std::uint8_t fill);

}  // namespace lzma_test
