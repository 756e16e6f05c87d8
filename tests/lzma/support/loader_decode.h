#pragma once
// The loader's decoder run over a buffer, as every decoder test runs it: over
// guarded memory, where the input ends where an inaccessible page begins, the
// output after its size bytes, and the cells, exactly probability_cell_count()
// of them, end at such a page too. decode_payload reads the header first, the way
// the main routine does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "tests/lzma/encoder/lzma_test_encoder.h"

namespace lzma_test {

using bytes = std::vector<std::uint8_t>;

// Output bytes the decoder has not written keep this pattern.
inline constexpr std::uint8_t output_fill = 0xA5;
// Cells hold this before decoding, to show which ones the decoder set.
inline constexpr std::uint32_t cell_fill = 0xDEADBEEF;

struct loader_run {
    decode_result result;
    bytes output;                       // all size bytes of the output buffer
    std::vector<std::uint32_t> cells;   // the cells as the decoder left them
    bool cells_recorded;                // the set-up recorded the cells' address
};

// Decodes the range-coded stream (no header) with the given parameters into an
// output of size bytes.
loader_run decode_with_loader(lzma_parameters parameters, std::span<const std::uint8_t> stream,
                              std::uint32_t size);

struct decode_outcome {
    bool header_accepted;
    decode_result result;
    bytes output;  // kernel_image_size bytes, unwritten ones left at output_fill
};
// Reads the header through lzma_read_properties, then decodes the rest with
// decode_with_loader into an output of kernel_image_size bytes.
decode_outcome decode_payload(const bytes& payload);

// Returns the description of the first place where `output` breaks the rule
// "a prefix equal to `reference`, then only `fill`", or an empty string.
std::string check_partial_output(std::span<const std::uint8_t> output, const bytes& reference,
                                 std::uint8_t fill);

}  // namespace lzma_test
