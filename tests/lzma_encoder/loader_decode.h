#pragma once
// Runs the loader's decoder over guarded memory: the input ends where an
// inaccessible page begins, the output after its size bytes, and the cells,
// exactly probability_cell_count() of them, lie between two such pages.

#include <cstdint>
#include <span>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "tests/lzma_encoder/lzma_test_encoder.h"

namespace lzma_test {

// Output bytes the decoder has not written keep this pattern.
inline constexpr std::uint8_t output_fill = 0xA5;
// Cells hold this before decoding, to show which ones the decoder set.
inline constexpr std::uint32_t cell_fill = 0xDEADBEEF;

struct loader_run {
    decode_result result;
    std::vector<std::uint8_t> output;   // all size bytes of the output buffer
    std::vector<std::uint32_t> cells;   // the cells as the decoder left them
    bool cells_recorded;                // the set-up recorded the cells' address
};

loader_run decode_with_loader(lzma_parameters parameters, std::span<const std::uint8_t> stream,
                              std::uint32_t size);

}  // namespace lzma_test
