// The formatter and the printf-style entry. A format is walked once: literal runs
// go to the write routine straight from the format, each conversion becomes one
// piece in a buffer on this stack, and every run and piece is one write.

#include "console/console.h"
#include "console/console_internal.h"
#include "console/halt.h"

namespace {

// Written with its length, so its NUL never goes out; no line ending follows it.
constexpr char fatal_message[] = "fatal error in lp_Print!";
constexpr std::int32_t fatal_message_length = sizeof(fatal_message) - 1;
static_assert(fatal_message_length == 24);

// The end-of-format write: one NUL byte, which the write routine drops.
constexpr char empty_string[] = "";

// The output context of every write; the write routine never reads it.
constexpr std::uint32_t no_context = 0;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An over-long run or piece: nothing of it has been written or stored.
[[noreturn]] void fatal_stop() {
    console_write(no_context, fatal_message, fatal_message_length);
    halt();
}

// The base of a number letter (b o O d D u U x X), or 0 for any other byte.
// Setting bit 5 folds O D U X onto o d u x; b has no upper-case twin.
// Kept out of line: inlined, the compiler copies the number path once per base,
// 48 bytes more of lp_Print at -Os.
[[gnu::noinline]] std::uint32_t number_base(char letter) {
    const char lower = static_cast<char>(letter | 0x20);
    if (letter == 'b') {
        return 2;
    }
    if (lower == 'o') {
        return 8;
    }
    if (lower == 'd' || lower == 'u') {
        return 10;
    }
    if (lower == 'x') {
        return 16;
    }
    return 0;
}

// The number step: sign handling and digit case by letter, then the field.
std::int32_t number_piece(char* piece, char letter, std::uint32_t base, std::uint32_t word,
                          std::int32_t width, bool left_adjust, char pad) {
    std::uint32_t negative = 0;
    // Only d and D read the word as signed; the most negative word negates to itself
    // and prints as its unsigned magnitude.
    if ((letter | 0x20) == 'd' && static_cast<std::int32_t>(word) < 0) {
        negative = 1;
        word = 0 - word;
    }
    return format_number(piece, word, base, negative, width, left_adjust, pad, letter == 'X');
}

// A character or string piece: length characters, the text's count bytes at the
// start (left adjust) or at the end, spaces elsewhere.
void text_piece(char* piece, const char* text, std::int32_t count, std::int32_t length,
                bool left_adjust) {
    const std::int32_t start = left_adjust ? 0 : length - count;
    for (std::int32_t index = 0; index < length; ++index) {
        const auto offset = static_cast<std::uint32_t>(index - start);
        piece[index] = offset < static_cast<std::uint32_t>(count) ? text[offset] : ' ';
    }
}

std::int32_t string_length(const char* text) {
    std::int32_t count = 0;
    while (text[count] != '\0') {
        ++count;
    }
    return count;
}

}  // namespace

extern "C" void lp_Print(const char* format, std::va_list arguments) {
    char piece[console_piece_limit];
    const char* run = format;
    for (;;) {
        const char* cursor = run;
        while (*cursor != '\0' && *cursor != '%') {
            ++cursor;
        }
        if (cursor - run > console_piece_limit) {
            fatal_stop();
        }
        console_write(no_context, run, static_cast<std::int32_t>(cursor - run));
        if (*cursor == '\0') {
            console_write(no_context, empty_string, 1);
            return;
        }

        // The conversion: "l" only right after the percent sign, then "-", then "0",
        // the width, a precision that is skipped, and whatever byte follows is the letter.
        ++cursor;
        if (*cursor == 'l') {
            ++cursor;
        }
        bool left_adjust = false;
        if (*cursor == '-') {
            left_adjust = true;
            ++cursor;
        }
        char pad = ' ';
        if (*cursor == '0') {
            pad = '0';
            ++cursor;
        }
        std::uint32_t width = 0;  // many digits wrap modulo 2^32
        while (is_digit(*cursor)) {
            width = width * 10 + static_cast<std::uint32_t>(*cursor - '0');
            ++cursor;
        }
        if (*cursor == '.') {
            ++cursor;
            while (is_digit(*cursor)) {
                ++cursor;
            }
        }
        const char letter = *cursor;
        const auto signed_width = static_cast<std::int32_t>(width);

        // Each piece's length is settled, and checked, before anything is stored.
        const char* out = piece;
        std::int32_t length = 1;
        if (const std::uint32_t base = number_base(letter); base != 0) {
            // A number's own text is at most 33 characters: only the width can overflow.
            if (signed_width > console_piece_limit) {
                fatal_stop();
            }
            const auto word = static_cast<std::uint32_t>(va_arg(arguments, console_word));
            length = number_piece(piece, letter, base, word, signed_width, left_adjust, pad);
        } else if (letter == 'c' || letter == 's') {
            const console_word word = va_arg(arguments, console_word);
            const char character = static_cast<char>(word);
            const char* text = &character;
            std::int32_t count = 1;
            std::uint32_t field = width != 0 ? width : 1;  // c reads the width unsigned
            if (letter == 's') {
                text = reinterpret_cast<const char*>(word);
                count = string_length(text);
                field = static_cast<std::uint32_t>(signed_width > count ? signed_width : count);
            }
            if (field > static_cast<std::uint32_t>(console_piece_limit)) {
                fatal_stop();
            }
            length = static_cast<std::int32_t>(field);
            text_piece(piece, text, count, length, left_adjust);
        } else {
            // Not a conversion: the letter goes out as itself, flags and width dropped.
            out = cursor;
        }
        // A conversion cut short by the end of the format writes nothing, and the
        // next run starts at its NUL.
        run = cursor;
        if (letter != '\0') {
            console_write(no_context, out, length);
            ++run;
        }
    }
}

void console_printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    lp_Print(format, arguments);
    va_end(arguments);
}
