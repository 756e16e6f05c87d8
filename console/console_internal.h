#pragma once
// The console's routines below console_printf. Only the console itself and its
// tests use them; the rest of the loader writes through console_printf alone.
// C linkage keeps the symbols plain in the image's map and lets a host test
// stand between the formatter and the write routine at link time.

#include <cstdarg>
#include <cstdint>

// The longest literal run of a format, and the longest piece one conversion may
// produce: the formatter's piece buffer, on its stack, holds exactly this much.
inline constexpr std::int32_t console_piece_limit = 256;

extern "C" {

// Stores one word in the transmit holding register, all 32 bits of it, waiting for
// the register to be empty before the store and again after it.
void uart_put_char(std::uint32_t word);

// Sends buffer[0] .. buffer[length - 1], each byte widened with its sign, a carriage
// return after every line feed. A length of zero or below sends nothing; a run of
// one NUL byte is dropped. The context word is never read.
void console_write(std::uint32_t context, const char* buffer, std::int32_t length);

// Formats one message, taking one argument word per converting letter.
void lp_Print(const char* format, std::va_list arguments);

// Writes one number into buffer[0 ..) and returns the field length, the larger of
// width and the number's own length (digits and sign). Leaves buffer[result ..)
// untouched. The flags are zero for clear and anything else for set.
std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                           std::uint32_t negative, std::int32_t width,
                           std::uint32_t left_adjust, char pad, std::uint32_t upper_case);

}  // extern "C"
