// A deterministic mixed input: what a kernel image holds in small, text beside
// machine code beside runs of filler.

#include <algorithm>
#include <array>
#include <string_view>

#include "tests/lzma/support/mixed_input.h"

namespace lzma_test {

namespace {

// Marsaglia's xorshift32: tiny, fixed, and the same on every machine.
class xorshift32 {
public:
    // Xorshift maps zero to zero for good, so a zero seed is replaced by 1, which makes seeds 0
    // and 1 give the same sequence.
    explicit xorshift32(std::uint32_t seed) : state_(seed == 0 ? 1 : seed) {}
    std::uint32_t next() {
        // The three steps build on each other, so their order and shift counts fix the sequence:
        // state 1 becomes 0x2001, stays so because the right shift gives 0, then becomes 0x42021.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Yields 0 to n - 1; n must not be zero.
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    std::uint32_t state_;
};

// Words are picked by index, so reordering, adding or removing one changes the output for a given
// seed.
constexpr std::array<std::string_view, 32> words = {
    "the", "kernel", "loader", "board", "serial", "console", "memory", "image",
    "cache", "line", "range", "decoder", "byte", "word", "stream", "header",
    "size", "match", "literal", "state", "firmware", "router", "flash", "reset",
    "of", "to", "and", "a", "is", "at", "from", "with"};

// Appends 60 to 149 words. One draw in 16 ends a word with a full stop and newline, one with a
// comma and space, the other 14 with a space.
void add_text(std::vector<std::uint8_t>& out, xorshift32& random) {
    const std::uint32_t count = 60 + random.below(90);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view word = words[random.below(words.size())];
        out.insert(out.end(), word.begin(), word.end());
        const std::uint32_t r = random.below(16);
        if (r == 0) {
            out.insert(out.end(), {'.', '\n'});
        } else if (r == 1) {
            out.insert(out.end(), {',', ' '});
        } else {
            out.push_back(' ');
        }
    }
}

// Big-endian MIPS32 words from a few common instruction shapes over a few registers.
void add_machine_code(std::vector<std::uint8_t>& out, xorshift32& random) {
    constexpr std::array<std::uint32_t, 10> registers = {2, 3, 4, 5, 6, 7, 16, 17, 29, 31};
    auto reg = [&] { return registers[random.below(registers.size())]; };
    const std::uint32_t count = 64 + random.below(192);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        // Nine equally likely shapes; a draw of 8 falls to the default. With register 4, case 0
        // gives 0x3C048006.
        switch (random.below(9)) {
            case 0: word = (0x0Fu << 26) | (reg() << 16) | 0x8006; break;                       // lui
            case 1: word = (0x09u << 26) | (reg() << 21) | (reg() << 16) | random.below(64); break;   // addiu
            // Register 29 is the stack pointer, and the offsets are word-aligned, 0 to 28:
            // register 4 at offset 12 gives 0x8FA4000C.
            case 2: word = (0x23u << 26) | (29u << 21) | (reg() << 16) | (4 * random.below(8)); break;  // lw
            case 3: word = (0x2Bu << 26) | (29u << 21) | (reg() << 16) | (4 * random.below(8)); break;  // sw
            case 4: word = (0x03u << 26) | (0x0600000u + 0x40 * random.below(16)); break;     // jal
            case 5: word = (reg() << 21) | (reg() << 16) | (reg() << 11) | 0x21; break;          // addu
            case 6: word = (0x04u << 26) | (reg() << 21) | (reg() << 16) | random.below(32); break;   // beq
            case 7: word = 0x03E00008; break;                                                    // jr ra
            default: word = 0; break;                                                            // nop
        }
        // Shifting out the top byte first makes the order big-endian on any host: 0x03E00008 is
        // stored as 03 E0 00 08.
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
}

void add_runs(std::vector<std::uint8_t>& out, xorshift32& random) {
    out.insert(out.end(), 64 + random.below(448), 0x00);
    out.insert(out.end(), 32 + random.below(224), 0xFF);
    std::array<std::uint8_t, 8> pattern{};
    // The period is 2 to 8, so it never outgrows the 8-byte pattern; 8 to 31 copies follow.
    const std::uint32_t period = 2 + random.below(7);
    for (std::uint32_t i = 0; i < period; ++i) {
        pattern[i] = static_cast<std::uint8_t>(random.next());
    }
    for (std::uint32_t repeat = 8 + random.below(24); repeat > 0; --repeat) {
        out.insert(out.end(), pattern.begin(), pattern.begin() + period);
    }
    for (std::uint32_t noise = 16 + random.below(48); noise > 0; --noise) {
        out.push_back(static_cast<std::uint8_t>(random.next() >> 24));
    }
}

}  // namespace

std::vector<std::uint8_t> make_mixed_input(std::size_t size, std::uint32_t seed) {
    xorshift32 random(seed);
    std::vector<std::uint8_t> out;
    // Each turn appends a whole block, so the loop can overshoot and the resize below only ever
    // cuts, never pads. A size of 0 draws nothing.
    for (unsigned turn = 0; out.size() < size; ++turn) {
        switch (turn % 3) {
            case 0: add_text(out, random); break;
            case 1: add_machine_code(out, random); break;
            default: add_runs(out, random); break;
        }
    }
    out.resize(size);
    return out;
}

}  // namespace lzma_test
