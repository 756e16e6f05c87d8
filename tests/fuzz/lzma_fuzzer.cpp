// libFuzzer target over the payload header read and the decoder. One input is a
// whole payload: the 13-byte header, then the range-coded data.
//
// Seeds in corpus/ (all made here with xz-utils 5.4.1):
//   text.lzma       `xz --format=lzma -6` of a 1.3 KB English-like text
//   zeros.lzma      `xz --format=lzma -1` of 4 KB of zeros
//   code.lzma       `xz --format=lzma --lzma1=preset=6,lc=1,lp=2,pb=2` of 3 KB of
//                   MIPS machine code (libc.so.6 of mips-linux-gnu, from 64 KiB on)
//   sized.lzma      text.lzma with the header's size set to the real size, as the
//                   loader's build writes it
//   one-byte.lzma   `xz --format=lzma` of the single byte "A"
//   truncated.lzma  code.lzma cut to half its length
//   bad-properties.lzma  zeros.lzma with properties byte 0xE1

#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "boot/payload_header.h"

namespace {

// Keep each run fast and small: the output is capped, and lc is lowered so that
// lc + lp stays at most 8 (under 800 KB of cells). Capping rather than skipping
// keeps every header in play.
constexpr std::uint32_t largest_fuzz_output = 256 * 1024;
constexpr std::uint32_t largest_fuzz_context_bits = 8;

// Stops the run in a way libFuzzer reports as a crash.
void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The build always appends a whole header; the header read tests no bound.
    if (size < 13) {
        return 0;
    }
    loader_variables = {};
    const header_result header = lzma_read_properties(data, data + size);
    require(loader_variables.payload_cursor == data + 13);
    require(loader_variables.payload_remaining == size - 13);
    lzma_properties_block& properties = loader_variables.lzma_properties;
    if (header == header_result::rejected) {
        require(data[0] >= 225);
        require(properties.lc == 0 && properties.lp == 0 && properties.pb == 0);
        return 0;
    }
    require(data[0] < 225);
    require(properties.lc <= 8 && properties.lp <= 4 && properties.pb <= 4);
    if (properties.lc + properties.lp > largest_fuzz_context_bits) {
        properties.lc = largest_fuzz_context_bits - properties.lp;
    }
    std::uint32_t output_size = loader_variables.kernel_image_size;
    if (output_size > largest_fuzz_output) {
        output_size = largest_fuzz_output;
    }
    // Exactly sized, so that AddressSanitizer sees any access past either one.
    std::vector<std::uint32_t> cells(probability_cell_count(properties.lc, properties.lp));
    std::vector<std::uint8_t> output(output_size);
    const std::uint8_t* input = loader_variables.payload_cursor;
    lzma_decode_image(properties, cells.data(), input, input + loader_variables.payload_remaining,
                      output.data(), output_size);
    require(properties.probabilities == cells.data());
    return 0;
}
