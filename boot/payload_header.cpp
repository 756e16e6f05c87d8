// The payload's 13-byte LZMA-alone header: properties byte, dictionary size,
// unpacked size. Read byte by byte, since its fields are little-endian and the
// processor is big-endian.

#include "boot/payload_header.h"

#include <cstddef>

#include "lzma_alone_header.h"

namespace {

using tervane::lzma_alone::lc_values;
using tervane::lzma_alone::pb_step;
using tervane::lzma_alone::properties_limit;

// The properties byte and the dictionary size: every byte before the size
// field. The dictionary size is never used.
constexpr std::size_t properties_bytes_count = tervane::lzma_alone::size_field_offset;
// Each half of the 64-bit unpacked size.
constexpr std::size_t size_half_bytes = tervane::lzma_alone::size_field_bytes / 2;

}  // namespace

std::uint32_t next_payload_byte() {
    variable_block& variables = loader_variables;
    variables.payload_remaining -= 1;
    std::uint32_t byte = *variables.payload_cursor;
    variables.payload_cursor += 1;
    return byte;
}

header_result lzma_read_properties(const std::uint8_t* payload_start,
                                   const std::uint8_t* payload_end) {
    variable_block& variables = loader_variables;
    variables.payload_cursor = payload_start;
    variables.payload_remaining = static_cast<std::uint32_t>(payload_end - payload_start);

    std::uint8_t properties_bytes[properties_bytes_count];
    for (std::size_t i = 0; i < properties_bytes_count; ++i)
        properties_bytes[i] = static_cast<std::uint8_t>(next_payload_byte());

    // Low half of the unpacked size: the number of bytes to produce. Stored
    // before the high half is read, whatever the properties byte turns out to be.
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < size_half_bytes; ++i)
        size |= next_payload_byte() << (8 * i);
    variables.kernel_image_size = size;

    // High half: taken and dropped.
    for (std::size_t i = 0; i < size_half_bytes; ++i)
        next_payload_byte();

    std::uint32_t rest = properties_bytes[0];
    if (rest >= properties_limit)
        return header_result::rejected;

    // Split by repeated subtraction: no division on this processor's path.
    std::uint32_t count = 0;
    while (rest >= pb_step) {
        rest -= pb_step;
        ++count;
    }
    variables.lzma_properties.pb = count;
    count = 0;
    while (rest >= lc_values) {
        rest -= lc_values;
        ++count;
    }
    variables.lzma_properties.lp = count;
    variables.lzma_properties.lc = rest;
    return header_result::accepted;
}
