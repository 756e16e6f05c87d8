/*
 * Runs the loader's decoder on one stream in guarded regions, then copies the output and cells out
 * before those regions are unmapped.
 */
#include "tests/lzma_encoder/loader_decode.h"

#include <algorithm>

#include "tests/lzma_support/guarded_region.h"

namespace lzma_test {

loader_run decode_with_loader(lzma_parameters p, std::span<const std::uint8_t> stream, std::uint32_t size) {
    guarded_region input(stream.size());
    input.place(stream.data(), stream.size());
    guarded_region output(size);
    output.tail(size, output_fill);
    const std::uint32_t count = probability_cell_count(p.lc, p.lp);
    guarded_region cell_memory(std::size_t{count} * 4);
    // The size is a multiple of 4 and ends on a page boundary, so the cells are aligned.
    auto* cells = reinterpret_cast<std::uint32_t*>(cell_memory.data());
    std::fill(cells, cells + count, cell_fill);
    // The null pointer lets the comparison below show that set-up stored the address.
    lzma_properties_block properties{p.lc, p.lp, p.pb, nullptr};
    const decode_result result =
        lzma_decode_image(properties, cells, input.data(), input.end(), output.data(), size);
    return {result, std::vector<std::uint8_t>(output.data(), output.end()),
            std::vector<std::uint32_t>(cells, cells + count), properties.probabilities == cells};
}

}  // namespace lzma_test
