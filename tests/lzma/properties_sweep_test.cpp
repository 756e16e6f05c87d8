// Every properties byte, including the 150 (lc + lp from 5 to 12) that liblzma
// refuses: the mixed input encoded by the test-side encoder, decoded by the
// loader's decoder with exactly probability_cell_count() cells between guard pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/lzma/support/loader_decode.h"
#include "tests/lzma/support/mixed_input.h"

namespace lzma_test {
namespace {

// What the decoder's adaptation keeps every used cell within.
constexpr std::uint32_t lowest_cell = 31;
constexpr std::uint32_t highest_cell = 2017;

TEST(PropertiesSweep, CellCountMatchesTheEncodersModel) {
    for (unsigned lc = 0; lc <= 8; ++lc) {
        for (unsigned lp = 0; lp <= 4; ++lp) {
            EXPECT_EQ(probability_cell_count(lc, lp), model_cell_count(lc, lp)) << "lc " << lc << " lp " << lp;
        }
    }
    EXPECT_EQ(probability_cell_count(0, 0), 1846u + 768u);
    EXPECT_EQ(probability_cell_count(8, 4), 1846u + 768u * 4096u);
}

// Input, output and cells each end where an inaccessible page begins (and the
// cells start right after one): any access past the cell count faults.
TEST(PropertiesSweep, MixedInputDecodesWithEveryPropertiesByte) {
    const std::vector<std::uint8_t> input = make_mixed_input();
    for (unsigned byte = 0; byte < 225; ++byte) {
        const lzma_parameters p = parameters_from_byte(static_cast<std::uint8_t>(byte));
        const bool marker = byte % 2 == 1;   // half of them close with an end marker
        SCOPED_TRACE("properties " + std::to_string(byte));
        const std::vector<std::uint8_t> stream = encode_whole_input(input, p, {.end_marker = marker});

        const loader_run run = decode_with_loader(p, stream, static_cast<std::uint32_t>(input.size()));
        ASSERT_EQ(run.result, decode_result::success);
        EXPECT_EQ(run.output, input);
        EXPECT_TRUE(run.cells_recorded);
        // The fill reached every cell, the last one included.
        EXPECT_TRUE(std::all_of(run.cells.begin(), run.cells.end(),
                                [](std::uint32_t c) { return c >= lowest_cell && c <= highest_cell; }));
    }
}

}  // namespace
}  // namespace lzma_test
