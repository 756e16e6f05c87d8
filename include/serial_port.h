#pragma once
// The SoC's 16550-style UART as the console uses it: two 32-bit registers at a
// 4-byte stride, reached through the uncached kernel window (KSEG1). Plain
// macros in the preprocessor's common subset, so that assembly includes the
// same header as C++; C++ code uses the constexpr names below.

#include "processor.h"

// Physical 0x18020000, seen through KSEG1 so every access reaches the device.
#define UART_PHYSICAL_BASE       0x18020000
#define UART_BASE                (KSEG1_BASE + UART_PHYSICAL_BASE)

// Transmit holding register: one 32-bit store per character.
#define UART_TRANSMIT_OFFSET     0x00
// Line status register: 32-bit loads.
#define UART_LINE_STATUS_OFFSET  0x14
// Set while the transmit holding register is empty; every other status bit is ignored.
#define UART_TRANSMIT_EMPTY      0x20

#ifndef __ASSEMBLER__
#include <cstdint>

namespace tervane {

inline constexpr std::uint32_t uart_physical_base = UART_PHYSICAL_BASE;
inline constexpr std::uint32_t uart_base = UART_BASE;
static_assert(uart_base == 0xB8020000);

inline constexpr std::uint32_t uart_transmit_offset = UART_TRANSMIT_OFFSET;
inline constexpr std::uint32_t uart_line_status_offset = UART_LINE_STATUS_OFFSET;
inline constexpr std::uint32_t uart_transmit_address = uart_base + uart_transmit_offset;
inline constexpr std::uint32_t uart_line_status_address = uart_base + uart_line_status_offset;
inline constexpr std::uint32_t uart_transmit_empty = UART_TRANSMIT_EMPTY;

}  // namespace tervane
#endif
