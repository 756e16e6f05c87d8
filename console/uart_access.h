#pragma once
// The two register accesses of the console, chosen at link time: the board links
// single 32-bit volatile accesses at the uncached addresses; host tests link a
// fake port that records and scripts them.

#include <cstdint>

std::uint32_t uart_read_line_status();
void uart_store_transmit(std::uint32_t word);
