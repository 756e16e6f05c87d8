// The LZMA decoder: a range decoder over the payload and the symbol loop that
// writes the kernel straight to its place. The output is the only history.
//
// Speed: the bit operations are small functions, always inlined, so that every
// use expands in place. Each that reads input returns false when it finds the
// input exhausted, and its use jumps to the one data-error exit: once inlined,
// one branch out of the loop, with no call and no flag kept.
// The range decoder's fields and the whole decoder state stay in locals.
// Figures from bench-lzma-decode (9 MB of MIPS code, lc 1 lp 2 pb 2), counted
// as instructions per output byte: x86-64 42.4 (liblzma 48.7, callgrind); MIPS
// at -Os 42.3 (lzma_decode_image alone, counted in an emulator), in 2,280 bytes
// of code. What moved them, in the order they were made:
//   decision chains                      MIPS code 2,600 -> 2,264 bytes
//   word copies                          MIPS 48.4 -> 45.3
//   range test by shift (MIPS only)      MIPS 45.3 -> 44.2
//   node indexes as byte offsets         MIPS 44.2 -> 43.9, x86-64 43.4 -> 43.0
//   plain literal loop tested at foot    MIPS 43.8 -> 43.1, x86-64 42.8 -> 42.4
//   copy loops run to end pointers       MIPS 43.1 -> 42.5
//   macros made inline functions         MIPS 42.45 -> 42.33, code 2,300 -> 2,280
//                                        bytes; x86-64 42.51 -> 42.40

#include "boot/lzma/lzma_decoder.h"

#include <cstddef>

#include "boot/lzma/probability_cells.h"

namespace {

using namespace lzma_cells;

// Probabilities are 11-bit fractions of one; a cell starts at one half and moves
// a 32nd of the way towards the decoded bit.
constexpr std::uint32_t probability_bits = 11;
constexpr std::uint32_t probability_one = 1u << probability_bits;
constexpr std::uint32_t initial_probability = probability_one / 2;
constexpr std::uint32_t adapt_shift = 5;
// Below this the range takes one more input byte; one byte is always enough,
// since no bit narrows the range by a factor of 256 or more.
constexpr std::uint32_t range_top_bits = 24;
constexpr std::uint32_t range_top = 1u << range_top_bits;
// Priming reads five bytes; the first is shifted out of the 32-bit code again.
constexpr std::uint32_t priming_bytes = 5;
// The copy's word: a machine word, read and stored at any alignment.
using unaligned_word [[gnu::aligned(1), gnu::may_alias]] = std::uint32_t;
constexpr std::uint32_t copy_word_bytes = sizeof(unaligned_word);
// A literal's tree ends when the node index reaches this.
constexpr std::uint32_t byte_tree_end = 0x100;

// Tree walks keep the node index m as a byte offset, m * cell_bytes, so that a
// cell's address is a single addition on MIPS too.
constexpr std::size_t cell_bytes = sizeof(std::uint32_t);
constexpr std::size_t literal_tree_end = byte_tree_end * cell_bytes;

static_assert(probability_cell_count(0, 0) == literal_coders + literal_coder_cells);

// The state of one decoding, local to lzma_decode_image.
// Invariants: input_cursor never passes input_limit, and no byte at input_limit
// is read; after every normalisation range is at least range_top. Nothing keeps
// code below range: a corrupt stream decodes to wrong bytes, never out of bounds.
struct range_decoder {
    std::uint32_t range;               // width of the coding interval
    std::uint32_t code;                // the coded value's offset within it
    const std::uint8_t* input_cursor;  // next compressed byte
    const std::uint8_t* input_limit;   // one past the last byte that may be read
};

void init_probability_cells(std::uint32_t* cells, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i)
        cells[i] = initial_probability;
}

// Each new state, from the state before the symbol.
constexpr std::uint32_t state_after_literal(std::uint32_t state) {
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
constexpr std::uint32_t state_after_match(std::uint32_t state) {
    return state < first_state_after_match ? 7 : 10;
}
constexpr std::uint32_t state_after_long_rep(std::uint32_t state) {
    return state < first_state_after_match ? 8 : 11;
}
constexpr std::uint32_t state_after_short_rep(std::uint32_t state) {
    return state < first_state_after_match ? 9 : 11;
}

// What the chain of IsRep and IsRepG0..2 bits chose: the number of 1s before
// the first 0, or all four 1s.
constexpr std::uint32_t simple_match_kind = 0;
constexpr std::uint32_t rep0_kind = 1;
constexpr std::uint32_t rep1_kind = 2;
constexpr std::uint32_t rep2_kind = 3;
constexpr std::uint32_t rep3_kind = 4;
static_assert(is_rep_g0 == is_rep + state_count && is_rep_g1 == is_rep_g0 + state_count &&
              is_rep_g2 == is_rep_g1 + state_count);

// What Choice and Choice2 chose: Low (0), Mid (1) or High (2) lengths.
constexpr std::uint32_t high_range = 2;
static_assert(choice2 == choice + 1 && mid == low + (position_states << low_mid_bits));
static_assert(mid_lengths == 1u << low_mid_bits && high_lengths == 2u << low_mid_bits);

// Fixed-count bit loops are unrolled unless the build optimises for size.
#if defined(__OPTIMIZE_SIZE__)
#define unroll_bit_loop
#else
#define unroll_bit_loop _Pragma("GCC unroll 8")
#endif

// range < range_top, spelt as each processor tests it best: MIPS shifts and tests
// for zero (no register held for the constant, no constant rebuilt in a loop),
// others compare with the constant.
[[gnu::always_inline]] inline bool range_below_top(std::uint32_t range) {
#if defined(__mips__)
    return (range >> range_top_bits) == 0;
#else
    return range < range_top;
#endif
}

// The cell `offset` bytes above `base`.
[[gnu::always_inline]] inline std::uint32_t& cell_at(std::uint32_t* base, std::size_t offset) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(base) + offset);
}

// A tree's next node: node m becomes 2m + bit, m kept as a byte offset. Spelt as
// a choice on the bit, which folds into decode_bit's own branch; as the product
// 2m + bit * cell_bytes the MIPS code grows by 48 bytes.
[[gnu::always_inline]] inline std::size_t next_node(std::size_t node, std::uint32_t bit) {
    return bit == 0 ? node + node : node + node + cell_bytes;
}

// ---- Range decoder operations on the record of one decoding ----
// Each that reads input returns false when it needs a byte and none is left;
// the decoding loop then leaves at once through its one data-error exit.

[[gnu::always_inline]] inline bool range_decoder_init(range_decoder& rc, const std::uint8_t* first,
                                                      const std::uint8_t* limit) {
    rc.input_cursor = first;
    rc.input_limit = limit;
    rc.code = 0;
    for (std::uint32_t i = 0; i < priming_bytes; ++i) {
        if (rc.input_cursor == rc.input_limit)
            return false;
        rc.code = (rc.code << 8) | *rc.input_cursor++;
    }
    rc.range = 0xFFFFFFFFu;
    return true;
}

[[gnu::always_inline]] inline bool range_decoder_normalize(range_decoder& rc) {
    if (range_below_top(rc.range)) {
        if (rc.input_cursor == rc.input_limit)
            return false;
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.input_cursor++;
    }
    return true;
}

// One bit, 0 or 1, into `bit`; the cell moves towards it.
[[gnu::always_inline]] inline bool decode_bit(range_decoder& rc, std::uint32_t& cell, std::uint32_t& bit) {
    if (!range_decoder_normalize(rc))
        return false;
    const std::uint32_t p = cell;
    const std::uint32_t bound = (rc.range >> probability_bits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        cell = p + ((probability_one - p) >> adapt_shift);
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        cell = p - (p >> adapt_shift);
        bit = 1;
    }
    return true;
}

// `count` bits of probability one half, the first the most significant, into
// `value`. The loop gathers each bit inverted (code below the halved range is a 0)
// and turns the whole value over once at the end.
[[gnu::always_inline]] inline bool decode_direct_bits(range_decoder& rc, std::uint32_t count,
                                                      std::uint32_t& value) {
    std::uint32_t left = count;
    std::uint32_t zeros = 0;
    do {
        if (!range_decoder_normalize(rc))
            return false;
        rc.range >>= 1;
        const std::uint32_t zero = rc.code < rc.range;
        rc.code -= rc.range & (zero - 1);
        zeros = (zeros << 1) | zero;
    } while (--left != 0);
    value = ~zeros & ((1u << count) - 1);
    return true;
}

// A `count`-bit tree whose element 0 is `tree`, first bit the most significant.
[[gnu::always_inline]] inline bool decode_bit_tree(range_decoder& rc, std::uint32_t* tree, std::uint32_t count,
                                                   std::uint32_t& value) {
    std::size_t node = cell_bytes;
    unroll_bit_loop
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t bit;
        if (!decode_bit(rc, cell_at(tree, node), bit))
            return false;
        node = next_node(node, bit);
    }
    value = static_cast<std::uint32_t>(node / cell_bytes - (std::size_t{1} << count));
    return true;
}

// The same walk with the first bit the least significant; `weight` is that of
// the bit being decoded.
[[gnu::always_inline]] inline bool decode_reverse_bit_tree(range_decoder& rc, std::uint32_t* tree,
                                                           std::uint32_t count, std::uint32_t& value) {
    const std::uint32_t end = 1u << count;
    std::size_t node = cell_bytes;
    std::uint32_t weight = 1;
    value = 0;
    do {
        std::uint32_t bit;
        if (!decode_bit(rc, cell_at(tree, node), bit))
            return false;
        node = next_node(node, bit);
        if (bit != 0)
            value |= weight;
        weight += weight;
    } while (weight < end);
    return true;
}

// After the last symbol: the byte that a further normalisation would read must
// exist. False when the range is below range_top and the input is exhausted.
[[gnu::always_inline]] inline bool range_decoder_finish(const range_decoder& rc) {
    return !(range_below_top(rc.range) && rc.input_cursor == rc.input_limit);
}

}  // namespace

decode_result lzma_decode_image(lzma_properties_block& properties, std::uint32_t* cells,
                                const std::uint8_t* input, const std::uint8_t* input_limit,
                                std::uint8_t* output, std::uint32_t size) {
    const std::uint32_t lc = properties.lc;
    const std::uint32_t lp = properties.lp;
    const std::uint32_t pb = properties.pb;
    properties.probabilities = cells;
    const std::uint32_t position_mask = (1u << pb) - 1;
    const std::uint32_t literal_position_mask = (1u << lp) - 1;

    init_probability_cells(cells, probability_cell_count(lc, lp));

    range_decoder rc;
    if (!range_decoder_init(rc, input, input_limit))
        goto input_exhausted;

    {
        std::uint32_t* const literal_coder_base = cells + literal_coders;
        std::uint32_t* const match_lengths = cells + match_length_coder;
        std::uint32_t* const rep_lengths = cells + rep_length_coder;
        std::uint32_t* const align_tree = cells + align;
        // The previous byte's bits that reach the literal context.
        const std::uint32_t previous_byte_shift = 8 - lc;

        std::uint32_t state = 0;
        std::uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;  // back distances, from 1
        std::uint32_t previous_byte = 0;
        std::uint32_t position = 0;

        while (position < size) {
            const std::uint32_t position_state = position & position_mask;
            std::uint32_t bit;

            // ---- Literal: a plain byte, or one decoded beside the match byte ----
            if (!decode_bit(rc, cells[is_match + state * position_states + position_state], bit))
                goto input_exhausted;
            if (bit == 0) {
                const std::uint32_t context =
                    ((position & literal_position_mask) << lc) + (previous_byte >> previous_byte_shift);
                std::uint32_t* const coder = literal_coder_base + context * literal_coder_cells;
                std::size_t node = cell_bytes;  // the tree's node 1
                if (state >= first_state_after_match) {
                    // While the decoded bits equal the match byte's, the cell is
                    // chosen by the match bit too; from the first bit that differs
                    // on, the rest of the byte is a plain one.
                    std::size_t match_byte = output[position - rep0] * cell_bytes;
                    std::size_t differs;
                    do {
                        match_byte <<= 1;
                        const std::size_t match_bit = match_byte & literal_tree_end;
                        if (!decode_bit(rc, cell_at(coder, literal_tree_end + match_bit + node), bit))
                            goto input_exhausted;
                        node = next_node(node, bit);
                        // Non-zero once the decoded bit is not the match bit.
                        differs = bit == 0 ? match_bit : match_bit ^ literal_tree_end;
                    } while (differs == 0 && node < literal_tree_end);
                }
                if (node < literal_tree_end) {
                    do {
                        if (!decode_bit(rc, cell_at(coder, node), bit))
                            goto input_exhausted;
                        node = next_node(node, bit);
                    } while (node < literal_tree_end);
                }
                previous_byte = static_cast<std::uint32_t>(node / cell_bytes - byte_tree_end);
                output[position++] = static_cast<std::uint8_t>(previous_byte);
                state = state_after_literal(state);
                continue;
            }

            // ---- Match or rep: choose the length coder and set rep0 ----
            // IsRep, IsRepG0, IsRepG1 and IsRepG2 lie one state_count apart and
            // are decoded in that order until one gives 0: the number of 1s
            // before it is the kind of symbol.
            std::uint32_t kind = simple_match_kind;
            unroll_bit_loop
            for (; kind < rep3_kind; ++kind) {
                if (!decode_bit(rc, cells[is_rep + kind * state_count + state], bit))
                    goto input_exhausted;
                if (bit == 0)
                    break;
            }
            if (kind == rep0_kind) {
                if (!decode_bit(rc, cells[is_rep0_long + state * position_states + position_state], bit))
                    goto input_exhausted;
                if (bit == 0) {
                    // Short rep: one byte from rep0 back.
                    if (position == 0)
                        goto data_error;
                    previous_byte = output[position - rep0];
                    output[position++] = static_cast<std::uint8_t>(previous_byte);
                    state = state_after_short_rep(state);
                    continue;
                }
            } else {
                // The chosen distance moves to the front. A simple match moves the
                // rest as a long rep3 does; its own distance is decoded below.
                std::uint32_t distance = rep1;
                if (kind != rep1_kind) {
                    distance = rep2;
                    if (kind != rep2_kind) {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            const bool simple_match = kind == simple_match_kind;
            std::uint32_t* const length_coder = simple_match ? match_lengths : rep_lengths;
            state = simple_match ? state_after_match(state) : state_after_long_rep(state);

            // ---- Length value: Low 0..7, Mid 8..15 or High 16..271 ----
            // Choice and Choice2 are decoded in turn until one gives 0; the
            // number of 1s picks Low, Mid or High.
            std::uint32_t length;
            {
                std::uint32_t length_range = 0;
                unroll_bit_loop
                for (; length_range < high_range; ++length_range) {
                    if (!decode_bit(rc, length_coder[choice + length_range], bit))
                        goto input_exhausted;
                    if (bit == 0)
                        break;
                }
                std::uint32_t* tree = length_coder + high;
                std::uint32_t tree_bits = high_bits;
                if (length_range != high_range) {
                    tree = length_coder + low + length_range * (position_states << low_mid_bits) +
                           (position_state << low_mid_bits);
                    tree_bits = low_mid_bits;
                }
                std::uint32_t value;
                if (!decode_bit_tree(rc, tree, tree_bits, value))
                    goto input_exhausted;
                length = (length_range << low_mid_bits) + value;
            }

            // ---- Distance of a simple match: slot, then SpecPos or direct + Align ----
            if (simple_match) {
                const std::uint32_t length_state = length < length_states ? length : length_states - 1;
                std::uint32_t slot;
                if (!decode_bit_tree(rc, cells + pos_slot + (length_state << slot_bits), slot_bits, slot))
                    goto input_exhausted;
                std::uint32_t distance = slot;
                if (slot >= first_tree_slot) {
                    const std::uint32_t low_bits = (slot >> 1) - 1;
                    distance = (2 | (slot & 1)) << low_bits;
                    std::uint32_t* tree;
                    std::uint32_t tree_bits;
                    if (slot < first_direct_slot) {
                        tree = cells + spec_pos + distance - slot - 1;
                        tree_bits = low_bits;
                    } else {
                        std::uint32_t direct;
                        if (!decode_direct_bits(rc, low_bits - align_bits, direct))
                            goto input_exhausted;
                        distance += direct << align_bits;
                        tree = align_tree;
                        tree_bits = align_bits;
                    }
                    std::uint32_t value;
                    if (!decode_reverse_bit_tree(rc, tree, tree_bits, value))
                        goto input_exhausted;
                    distance += value;
                }
                rep0 = distance + 1;
                if (rep0 == 0)
                    break;  // the end marker
            }

            // ---- Copy from rep0 back; it may overlap what it writes ----
            if (rep0 > position)
                goto data_error;
            std::uint32_t count = length + shortest_match;
            if (count > size - position)
                count = size - position;
            std::uint8_t* to = output + position;
            const std::uint8_t* from = to - rep0;
            std::uint8_t* const copy_end = to + count;
            position += count;
            // A word at a time while the source lies a whole word or more behind:
            // then no word reads a byte that the same word writes, and the result
            // is that of the byte loop, which finishes the tail.
            if (rep0 >= copy_word_bytes && count >= copy_word_bytes) {
                std::uint8_t* const words_end = to + (count & ~(copy_word_bytes - 1));
                do {
                    *reinterpret_cast<unaligned_word*>(to) =
                        *reinterpret_cast<const unaligned_word*>(from);
                    to += copy_word_bytes;
                    from += copy_word_bytes;
                } while (to != words_end);
                if (to == copy_end)
                    goto copied;
            }
            // At least one byte is left here: count is 1 or more, as position < size.
            do {
                *to++ = *from++;
            } while (to != copy_end);
        copied:
            previous_byte = to[-1];
        }
    }

    if (!range_decoder_finish(rc))
        goto data_error;
    return decode_result::success;

input_exhausted:
data_error:
    return decode_result::data_error;
}
