/*
 * Runs the loader's decoder with its input, output and probability cells each in a guarded region
 * of its own, and copies the results out. A full payload first goes through the header read, which
 * leaves its findings in the global loader_variables; these then become the arguments of the same
 * guarded run. A separate check judges outputs that stopped early, relying on the fill put there
 * before decoding.
 */
#include "tests/lzma/support/loader_decode.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "boot/payload_header.h"
#include "tests/support/guarded_region.h"

namespace lzma_test {

using test_support::guarded_region;

loader_run decode_with_loader(lzma_parameters p, std::span<const std::uint8_t> stream, std::uint32_t size) {
    guarded_region input(stream.size());
    input.place(stream.data(), stream.size());
    guarded_region output(size);
    output.tail(size, output_fill);
    const std::uint32_t count = probability_cell_count(p.lc, p.lp);
    // Regions are sized in bytes and each cell is a 32-bit word, hence the factor 4. The count
    // depends on lc and lp, not on pb.
    guarded_region cell_memory(std::size_t{count} * 4);
    auto* cells = reinterpret_cast<std::uint32_t*>(cell_memory.data());
    // A known value in every cell beforehand lets a test see whether the decoder's set-up reached
    // all of them.
    std::fill(cells, cells + count, cell_fill);
    lzma_properties_block properties{p.lc, p.lp, p.pb, nullptr};
    const decode_result result =
        lzma_decode_image(properties, cells, input.data(), input.end(), output.data(), size);
    // Everything is copied into vectors here, because the regions end with this function. The last
    // field tells whether the decoder stored the cells' address in the properties block.
    return {result, bytes(output.data(), output.end()),
            std::vector<std::uint32_t>(cells, cells + count), properties.probabilities == cells};
}

// When the header is refused, no decoding takes place and the output stays empty.
decode_outcome decode_payload(const bytes& payload) {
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
    const lzma_properties_block& properties = loader_variables.lzma_properties;
    // The cursor and count left by the header read mark the compressed data, so the header bytes
    // are not part of the guarded input.
    loader_run run = decode_with_loader(
        {properties.lc, properties.lp, properties.pb},
        {loader_variables.payload_cursor, loader_variables.payload_remaining}, size);
    outcome.result = run.result;
    outcome.output = std::move(run.output);
    return outcome;
}

std::string check_partial_output(std::span<const std::uint8_t> output, const bytes& reference,
                                 std::uint8_t fill) {
    // The prefix is taken as long as it will go, so a reference byte that happens to equal the
    // fill counts as part of it. From there on one byte other than the fill is enough to fail.
    std::size_t same = 0;
    while (same < output.size() && same < reference.size() && output[same] == reference[same])
        ++same;
    for (std::size_t i = same; i < output.size(); ++i)
        if (output[i] != fill) {
            std::ostringstream text;
            text << "byte " << i << " is " << int(output[i]) << ": neither the reference's "
                 << "(the prefix ends at " << same << ") nor the fill";
            return text.str();
        }
    return {};
}

}  // namespace lzma_test
