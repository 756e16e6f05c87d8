// Number conversion: digits, sign and fill of one number field, in place.

#include "console/console_internal.h"

extern "C" std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                                      std::uint32_t negative, std::int32_t width,
                                      std::uint32_t left_adjust, char pad,
                                      std::uint32_t upper_case) {
    // Digits come out least significant first; one divide yields both the digit
    // and the next value.
    const char after_nine = upper_case != 0 ? 'A' - 10 : 'a' - 10;
    char* at = buffer;
    for (;;) {
        const std::uint32_t digit = value % base;
        *at++ = static_cast<char>(digit + (digit < 10 ? '0' : after_nine));
        if (value < base) {
            break;
        }
        value /= base;
    }
    if (negative != 0) {
        *at++ = '-';
    }

    const auto produced = static_cast<std::int32_t>(at - buffer);
    const std::int32_t field = width > produced ? width : produced;
    char* const field_end = buffer + field;
    if (left_adjust != 0) {
        pad = ' ';
    }
    if (negative != 0 && pad == '0') {
        // Zeros go between the sign and the digits: the first zero overwrites the
        // sign, which goes back at the far end, the front once reversed.
        --at;
        while (at < field_end - 1) {
            *at++ = '0';
        }
        *at = '-';
    } else {
        while (at < field_end) {
            *at++ = pad;
        }
    }

    // Into reading order; a left-adjusted field keeps its spaces at the end.
    char* left = buffer;
    char* right = (left_adjust != 0 ? buffer + produced : field_end) - 1;
    for (; left < right; ++left, --right) {
        const char held = *left;
        *left = *right;
        *right = held;
    }
    return field;
}
