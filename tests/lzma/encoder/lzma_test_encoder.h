#pragma once
// A test-side LZMA encoder, written apart from the loader's decoder: a range
// encoder, a symbol writer that can put any symbol sequence into a stream (valid
// or not), the 13-byte LZMA-alone header, and a whole-input encoder with a
// hash-chain match finder. Tests use it to craft exact streams and to encode
// inputs with properties that other encoders refuse (lc + lp above 4).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lzma_test {

// ---- range encoder --------------------------------------------------------

// Probabilities are 11-bit fractions of one; a cell starts at one half.
inline constexpr std::uint32_t probability_bits = 11;
inline constexpr std::uint16_t probability_half = 1u << (probability_bits - 1);
// Cells adapt by 1/32 of their distance to the bit just coded.
inline constexpr unsigned adaptation_shift = 5;
// The decoder takes one more byte whenever its range falls below this.
inline constexpr std::uint32_t normalisation_floor = 1u << 24;
// The decoder primes its code word from this many bytes.
inline constexpr std::size_t priming_bytes = 5;

// Writes the bits of a stream. Normalisation happens before each bit, exactly
// where the decoder does it, so range() is the decoder's range after the same
// bits and decoder_reads() the number of bytes the decoder has taken by then.
// Invariant: low_ < 2^32 + range_ (bit 32 is a pending carry) and range_ > 0.
class range_encoder {
public:
    void encode_bit(std::uint16_t& cell, unsigned bit);
    // count bits of value, most significant first, each with probability one half.
    void encode_direct_bits(std::uint32_t value, unsigned count);

    std::uint32_t range() const { return range_; }
    // Bytes a decoder has read once it has decoded every bit written so far.
    std::size_t decoder_reads() const { return priming_bytes + normalisations_; }
    // The complete stream: everything so far plus the five closing bytes. The
    // encoder itself is left as it is, so more bits may follow.
    std::vector<std::uint8_t> flushed() const;
    // How often a carry turned pending 0xFF bytes into 0x00 (for test coverage).
    std::size_t carries_through_ff() const { return carries_through_ff_; }

private:
    void normalise();
    void shift_low();

    std::uint64_t low_ = 0;               // 33 bits: bit 32 is a carry into cache_
    std::uint32_t range_ = 0xFFFFFFFF;    // width of the interval
    std::uint8_t cache_ = 0;              // last byte not yet final
    std::uint64_t pending_ = 1;           // cache_ plus the 0xFF bytes held behind it
    std::size_t normalisations_ = 0;      // bytes the decoder takes after its priming
    std::size_t carries_through_ff_ = 0;
    std::vector<std::uint8_t> bytes_;     // final bytes
};

// ---- model and symbol writer ----------------------------------------------

struct lzma_parameters {
    unsigned lc;   // literal context bits, 0 to 8
    unsigned lp;   // literal position bits, 0 to 4
    unsigned pb;   // position bits, 0 to 4
};

// (pb * 5 + lp) * 9 + lc, the header's first byte.
std::uint8_t properties_byte(lzma_parameters parameters);
lzma_parameters parameters_from_byte(std::uint8_t byte);

// Cells of the probability model, numbered as the decoder lays them out.
namespace cells {
inline constexpr std::uint32_t is_match = 0;          // state * 16 + posState
inline constexpr std::uint32_t is_rep = 192;          // state
inline constexpr std::uint32_t is_rep_g0 = 204;       // state
inline constexpr std::uint32_t is_rep_g1 = 216;       // state
inline constexpr std::uint32_t is_rep_g2 = 228;       // state
inline constexpr std::uint32_t is_rep0_long = 240;    // state * 16 + posState
inline constexpr std::uint32_t pos_slot = 432;        // four 64-cell trees
inline constexpr std::uint32_t spec_pos = 688;        // reverse trees of slots 4 to 13
inline constexpr std::uint32_t align = 802;           // one 4-bit reverse tree
inline constexpr std::uint32_t match_length = 818;    // length coder of simple matches
inline constexpr std::uint32_t rep_length = 1332;     // length coder of long reps
inline constexpr std::uint32_t literal = 1846;        // 768 per literal context
inline constexpr std::uint32_t literal_coder = 0x300;
// Offsets within one length coder.
inline constexpr std::uint32_t choice = 0;
inline constexpr std::uint32_t choice2 = 1;
inline constexpr std::uint32_t low = 2;      // 8 cells per posState
inline constexpr std::uint32_t mid = 130;    // 8 cells per posState
inline constexpr std::uint32_t high = 258;   // one 8-bit tree
}  // namespace cells

constexpr std::uint32_t model_cell_count(unsigned lc, unsigned lp) {
    return cells::literal + (cells::literal_coder << (lc + lp));
}

inline constexpr std::uint32_t shortest_match = 2;
inline constexpr std::uint32_t longest_match = 273;
// The distance code of the end marker; its back distance wraps to 0.
inline constexpr std::uint32_t end_marker_distance = 0xFFFFFFFF;

// Writes symbols with the decoder's probability model and state machine, and
// keeps the bytes a decoder produces from them. Symbols a decoder must refuse
// (a short rep at position 0, a distance beyond the output) are written all the
// same; the writer then stops taking symbols, as it does after an end marker.
class symbol_writer {
public:
    explicit symbol_writer(lzma_parameters parameters);

    // A plain literal below state 7, a matched one (beside the byte at rep0) above.
    void literal(std::uint8_t byte);
    // A simple match; back_distance counts from 1 (1 is the previous byte), and
    // 0xFFFFFFFF writes the distance code 0xFFFFFFFE.
    void match(std::uint32_t back_distance, std::uint32_t length);
    void short_rep();
    // A long rep of rep0 to rep3 (which = 0 to 3).
    void long_rep(unsigned which, std::uint32_t length);
    // Distance code 0xFFFFFFFF after any length value (0 to 271).
    void end_marker(std::uint32_t length_value = 0);

    // What a decoder produces from the symbols so far.
    const std::vector<std::uint8_t>& output() const { return output_; }
    // False once a symbol a decoder must refuse has been written.
    bool valid() const { return valid_; }
    bool ended() const { return ended_; }
    unsigned state() const { return state_; }
    std::uint32_t rep(unsigned which) const { return reps_[which]; }
    const range_encoder& coder() const { return coder_; }

    // The complete stream, closed with the range encoder's five bytes.
    std::vector<std::uint8_t> stream() const { return coder_.flushed(); }
    // Only the bytes a decoder reads to decode every symbol so far.
    std::vector<std::uint8_t> stream_as_read() const;

private:
    void accept_symbol() const;
    std::uint32_t position() const { return static_cast<std::uint32_t>(output_.size()); }
    std::uint32_t pos_state() const { return position() & pos_mask_; }
    void bit(std::uint32_t cell, unsigned value) { coder_.encode_bit(model_[cell], value); }
    void bit_tree(std::uint32_t tree, unsigned count, std::uint32_t value);
    void reverse_bit_tree(std::uint32_t tree, unsigned count, std::uint32_t value);
    void length(std::uint32_t coder, std::uint32_t length_value);
    void distance(std::uint32_t code, std::uint32_t length_value);
    void simple_match(std::uint32_t code, std::uint32_t length_value);
    void copy(std::uint32_t length);

    unsigned lc_;
    std::uint32_t literal_pos_mask_;
    std::uint32_t pos_mask_;
    std::vector<std::uint16_t> model_;
    range_encoder coder_;
    unsigned state_ = 0;
    std::uint32_t reps_[4] = {1, 1, 1, 1};
    std::vector<std::uint8_t> output_;
    bool valid_ = true;
    bool ended_ = false;
};

// ---- header and whole inputs ----------------------------------------------

// The value by which LZMA-alone headers leave the unpacked size open.
inline constexpr std::uint64_t unknown_size = ~std::uint64_t{0};

// Properties byte, 32-bit dictionary size, 64-bit unpacked size, little-endian.
std::vector<std::uint8_t> alone_header(lzma_parameters parameters, std::uint32_t dictionary_size,
                                       std::uint64_t unpacked_size);

// How many symbols of each kind a whole-input encoding wrote.
struct symbol_counts {
    std::size_t literals = 0;
    std::size_t matches = 0;
    std::size_t short_reps = 0;
    std::size_t long_reps[4] = {0, 0, 0, 0};
};

struct whole_input_options {
    bool end_marker = false;           // close the data with an end marker
    unsigned chain_depth = 48;         // match candidates tried per position
    symbol_counts* counts = nullptr;   // filled in when given
};

// Encodes input with a lazy parser over a hash-chain match finder that uses
// simple matches, long reps of rep0 to rep3 and short reps. Returns the
// range-coded data only (no header). Throws if its own model would not give
// the input back.
std::vector<std::uint8_t> encode_whole_input(std::span<const std::uint8_t> input,
                                             lzma_parameters parameters,
                                             whole_input_options options = {});

// Header (with the real size, or the open size when asked) followed by the data.
std::vector<std::uint8_t> encode_alone_file(std::span<const std::uint8_t> input,
                                            lzma_parameters parameters,
                                            whole_input_options options = {},
                                            bool open_size = false);

}  // namespace lzma_test
