#pragma once
// The console's one entry: printf-style output on the serial port.

#include <cstdint>

// One argument word. On the board it is 32 bits, as every argument is; on a
// 64-bit host it is wide enough to carry a string's address for %s. Callers pass
// exactly this type for every argument.
using console_word = std::uintptr_t;

// Writes one message: literal text and the conversions b c d D o O s u U x X.
// Returns after the last character has gone out; never returns after the fatal stop.
void console_printf(const char* format, ...);
