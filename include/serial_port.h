#pragma once
// The SoC's 16550-style UART as the console uses it: two 32-bit registers at a
// 4-byte stride, reached through the uncached kernel window (KSEG1).

#include <cstdint>

namespace tervane {

// Physical 0x18020000, seen through KSEG1 so every access reaches the device.
inline constexpr std::uint32_t uart_physical_base = 0x18020000;
inline constexpr std::uint32_t kseg1_base = 0xA0000000;
inline constexpr std::uint32_t uart_base = kseg1_base + uart_physical_base;
static_assert(uart_base == 0xB8020000);

// Transmit holding register: one 32-bit store per character.
inline constexpr std::uint32_t uart_transmit_offset = 0x00;
// Line status register: 32-bit loads.
inline constexpr std::uint32_t uart_line_status_offset = 0x14;
inline constexpr std::uint32_t uart_transmit_address = uart_base + uart_transmit_offset;
inline constexpr std::uint32_t uart_line_status_address = uart_base + uart_line_status_offset;
// Set while the transmit holding register is empty; every other status bit is ignored.
inline constexpr std::uint32_t uart_transmit_empty = 0x20;

}  // namespace tervane
