#pragma once
// Where everything lies while the loader runs. The link description keeps the same
// numbers; it asserts what it can, and these static_asserts check the rest.

#include <cstdint>

namespace tervane {

// The firmware drops the image here, and the kernel is unpacked to the same place.
inline constexpr std::uint32_t kernel_load_address = 0x80060000;
// Linked out of the kernel's way: the largest kernel ends exactly here.
inline constexpr std::uint32_t link_address = 0x81800000;
// The largest kernel, and the largest move out of the load address.
inline constexpr std::uint32_t largest_kernel = link_address - kernel_load_address;
static_assert(largest_kernel == 0x017a0000);

// Both cache passes step by one line; the variable block sits on a line boundary.
inline constexpr std::uint32_t cache_line_bytes = 32;
// The loader's only variables: eight 32-bit words, one cache line.
inline constexpr std::uint32_t variable_block_words = 8;
inline constexpr std::uint32_t variable_block_bytes = variable_block_words * 4;
static_assert(variable_block_bytes == cache_line_bytes);
// The stack directly above the variable block.
inline constexpr std::uint32_t stack_bytes = 8 * 1024;
// The o32 argument slots a called routine may use in its caller's frame.
inline constexpr std::uint32_t stack_reserve_bytes = 16;

}  // namespace tervane
