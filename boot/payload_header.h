#pragma once
// The payload's 13-byte LZMA-alone header and the variable block it fills.

#include <cstddef>
#include <cstdint>

#include "boot/lzma/lzma_decoder.h"

// The loader's only variables. On the board the link description places this
// record at the first 32-byte boundary after the image (eight 32-bit words), and
// start-up zeroes it; on the host it is an ordinary object.
struct variable_block {
    std::uint32_t payload_remaining;        // bytes from payload_cursor to the image's end
    const std::uint8_t* payload_cursor;     // next payload byte
    lzma_properties_block lzma_properties;  // lc, lp, pb, probabilities
    std::uint32_t kernel_image_size;        // low half of the header's unpacked size
    std::uint32_t kernel_load_address;      // written by the main routine
};

// On the board every field is one 32-bit word, in the order above.
static_assert(sizeof(void*) != 4 ||
              (sizeof(variable_block) == 32 && offsetof(variable_block, payload_cursor) == 4 &&
               offsetof(variable_block, lzma_properties) == 8 &&
               offsetof(variable_block, kernel_image_size) == 24 &&
               offsetof(variable_block, kernel_load_address) == 28));

extern "C" variable_block loader_variables;

enum class header_result : std::uint32_t { accepted, rejected };

// Takes the next payload byte, zero-extended; tests no bound.
std::uint32_t next_payload_byte();

// Reads all 13 header bytes from payload_start, stores kernel_image_size, then
// tests the properties byte and, when it is below 225, splits it into lc, lp, pb.
header_result lzma_read_properties(const std::uint8_t* payload_start,
                                   const std::uint8_t* payload_end);
