#include "tests/lzma_encoder/loader_decode.h"

#include <algorithm>
#include <cstring>

#include "tests/lzma_encoder/guarded_region.h"

namespace lzma_test {

loader_run decode_with_loader(lzma_parameters p, std::span<const std::uint8_t> stream, std::uint32_t size) {
    guarded_region input(stream.size());
    std::copy(stream.begin(), stream.end(), input.data());
    guarded_region output(size);
    std::memset(output.data(), output_fill, size);
    const std::uint32_t count = probability_cell_count(p.lc, p.lp);
    guarded_region cell_memory(std::size_t{count} * 4);
    auto* cells = reinterpret_cast<std::uint32_t*>(cell_memory.data());
    std::fill(cells, cells + count, cell_fill);
    lzma_properties_block properties{p.lc, p.lp, p.pb, nullptr};
    const decode_result result =
        lzma_decode_image(properties, cells, input.data(), input.end(), output.data(), size);
    return {result, std::vector<std::uint8_t>(output.data(), output.end()),
            std::vector<std::uint32_t>(cells, cells + count), properties.probabilities == cells};
}

}  // namespace lzma_test
