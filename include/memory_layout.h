#pragma once
// Where everything lies while the loader runs. Plain macros in the preprocessor's
// common subset, so that start-up, the link description (loader.ld.S) and C++
// take every address and size from here; C++ code uses the constexpr names and
// the layout rule's functions below. The link description asserts the layout it
// builds; the static_asserts check what follows from these numbers.

// The firmware drops the image here, and the kernel is unpacked to the same place.
#define KERNEL_LOAD_ADDRESS  0x80060000
// Linked out of the kernel's way: the largest kernel ends exactly here.
#define LINK_ADDRESS         0x81800000
// The largest kernel, and the largest image plus gap that the forward move out
// of the load address allows.
#define LARGEST_KERNEL       (LINK_ADDRESS - KERNEL_LOAD_ADDRESS)

// Both cache passes step by one line; the variable block sits on a line boundary.
#define CACHE_LINE_BYTES     32
// The loader's only variables: eight 32-bit words, one cache line.
#define VARIABLE_BLOCK_WORDS 8
#define VARIABLE_BLOCK_BYTES (VARIABLE_BLOCK_WORDS * 4)
// The stack directly above the variable block: the deepest call chain (480
// bytes, measured by bench-boot) with room to spare.
#define STACK_BYTES          (8 * 1024)
// The o32 argument slots a called routine may use in its caller's frame: left
// free between the initial stack pointer and stack_top.
#define STACK_RESERVE_BYTES  16

#ifndef __ASSEMBLER__
#include <cstdint>

namespace tervane {

inline constexpr std::uint32_t kernel_load_address = KERNEL_LOAD_ADDRESS;
inline constexpr std::uint32_t link_address = LINK_ADDRESS;
inline constexpr std::uint32_t largest_kernel = LARGEST_KERNEL;
static_assert(largest_kernel == 0x017a0000);

inline constexpr std::uint32_t cache_line_bytes = CACHE_LINE_BYTES;
static_assert((cache_line_bytes & (cache_line_bytes - 1)) == 0, "a line is a power of two");
inline constexpr std::uint32_t variable_block_words = VARIABLE_BLOCK_WORDS;
inline constexpr std::uint32_t variable_block_bytes = VARIABLE_BLOCK_BYTES;
static_assert(variable_block_bytes == cache_line_bytes);
inline constexpr std::uint32_t stack_bytes = STACK_BYTES;
inline constexpr std::uint32_t stack_reserve_bytes = STACK_RESERVE_BYTES;

// The layout rule after an image of image_bytes at link_address, as the link
// description applies it: the variable block at the first line boundary at or
// above the image's end...
constexpr std::uint32_t variable_block_for(std::uint32_t image_bytes) {
    return (link_address + image_bytes + cache_line_bytes - 1) & ~(cache_line_bytes - 1);
}
// ...and stack_top, where the stack ends and the probability cells begin.
constexpr std::uint32_t stack_top_for(std::uint32_t image_bytes) {
    return variable_block_for(image_bytes) + variable_block_bytes + stack_bytes;
}

}  // namespace tervane
#endif
