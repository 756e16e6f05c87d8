#pragma once
// The LZMA-alone header that opens the payload: the properties byte, the 32-bit
// dictionary size and the 64-bit unpacked size, all little-endian, 13 bytes in
// all. The loader's header read, its main routine, the image packer, the
// benchmarks and the test-side encoder take the format's facts from here.

#include <cstdint>

namespace tervane::lzma_alone {

// Properties byte at offset 0, dictionary size at 1, unpacked size at 5.
inline constexpr std::uint32_t properties_offset = 0;
inline constexpr std::uint32_t dictionary_size_offset = properties_offset + 1;
inline constexpr std::uint32_t dictionary_size_bytes = 4;
inline constexpr std::uint32_t size_field_offset = dictionary_size_offset + dictionary_size_bytes;
inline constexpr std::uint32_t size_field_bytes = 8;
inline constexpr std::uint32_t header_bytes = size_field_offset + size_field_bytes;
static_assert(size_field_offset == 5 && header_bytes == 13);

// The properties byte is (pb * lp_values + lp) * lc_values + lc, with lc from 0
// to 8, lp and pb from 0 to 4; every byte from the limit up is refused.
inline constexpr std::uint32_t lc_values = 9;
inline constexpr std::uint32_t lp_values = 5;
inline constexpr std::uint32_t pb_values = 5;
inline constexpr std::uint32_t properties_limit = lc_values * lp_values * pb_values;
static_assert(properties_limit == 225);
// One step of pb is worth this much of the byte; one step of lp, lc_values.
inline constexpr std::uint32_t pb_step = lc_values * lp_values;

struct properties {
    std::uint32_t lc;  // literal context bits
    std::uint32_t lp;  // literal position bits
    std::uint32_t pb;  // position bits
};

// The split of a byte below properties_limit, and its inverse. For the host: the
// loader's own header read splits by repeated subtraction, as there is no
// division on the board's path.
constexpr properties split_properties(std::uint32_t byte) {
    return {byte % lc_values, byte % pb_step / lc_values, byte / pb_step};
}
constexpr std::uint32_t join_properties(properties p) {
    return (p.pb * lp_values + p.lp) * lc_values + p.lc;
}
}  // namespace tervane::lzma_alone
