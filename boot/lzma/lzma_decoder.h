#pragma once
// The LZMA decoder: turns the payload's range-coded data into the kernel image.
// The same source runs on the board over the fixed places and on the host over
// buffers; the caller passes every place it works on.

#include <cstdint>

// Words 2 to 5 of the variable block: the accepted LZMA parameters and the
// address of the first probability cell, which the decoder's set-up records.
struct lzma_properties_block {
    std::uint32_t lc;               // literal context bits, 0 to 8
    std::uint32_t lp;               // literal position bits, 0 to 4
    std::uint32_t pb;               // position bits, 0 to 4
    std::uint32_t* probabilities;   // first probability cell
};

enum class decode_result : std::uint32_t { success, data_error };

// 1846 cells before the literal coders, then 768 for each literal context.
constexpr std::uint32_t probability_cell_count(std::uint32_t lc, std::uint32_t lp) {
    return 1846 + (768u << (lc + lp));
}

// Decodes from input up to input_limit (never reading at or past it) into
// output, at most size bytes. The cells must hold probability_cell_count() words.
decode_result lzma_decode_image(lzma_properties_block& properties, std::uint32_t* cells,
                                const std::uint8_t* input, const std::uint8_t* input_limit,
                                std::uint8_t* output, std::uint32_t size);
