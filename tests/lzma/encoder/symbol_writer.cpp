// The symbol layer: literals, matches, reps and the end marker, with the
// decoder's state machine, rep moves and probability model.

#include <bit>
#include <stdexcept>

#include "lzma_alone_header.h"
#include "tests/lzma/encoder/lzma_test_encoder.h"

namespace lzma_test {

namespace {

// States 0 to 6 follow a literal, 7 to 11 a match or rep.
constexpr unsigned literal_states = 7;

// Literals walk the state back down to 0: 11 goes to 5, then 2, then 0. One literal is enough to
// leave the match states, since 7 to 9 land on 4 to 6 and 10 and 11 on 4 and 5.
constexpr unsigned state_after_literal(unsigned state) {
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}
// The two results record what came before the match: 7 after a literal, 10 after another match or
// rep. The two functions below split the same way.
constexpr unsigned state_after_match(unsigned state) { return state < literal_states ? 7 : 10; }
constexpr unsigned state_after_long_rep(unsigned state) { return state < literal_states ? 8 : 11; }
constexpr unsigned state_after_short_rep(unsigned state) { return state < literal_states ? 9 : 11; }

// Length values 0 to 7 go to Low, 8 to 15 to Mid, 16 to 271 to High.
constexpr std::uint32_t low_values = 8;
constexpr std::uint32_t mid_values = 8;
constexpr std::uint32_t longest_length_value = longest_match - shortest_match;
// Slots 4 to 13 end in a SpecPos tree, slots from 14 in direct bits and Align.
constexpr std::uint32_t first_direct_slot = 14;
constexpr unsigned align_bits = 4;

// Callers run this before coding a bit, so a rejected length leaves the stream and the model
// untouched.
void check_length(std::uint32_t length) {
    if (length < shortest_match || length > longest_match) {
        throw std::invalid_argument("match length outside 2 to 273");
    }
}

}  // namespace

std::uint8_t properties_byte(lzma_parameters parameters) {
    return static_cast<std::uint8_t>(
        tervane::lzma_alone::join_properties({parameters.lc, parameters.lp, parameters.pb}));
}

lzma_parameters parameters_from_byte(std::uint8_t byte) {
    const tervane::lzma_alone::properties split = tervane::lzma_alone::split_properties(byte);
    return {split.lc, split.lp, split.pb};
}

// All cells start at one half. The masks pick the low position bits: pb 2 gives mask 3, and pb 0
// gives mask 0, so every position then shares posState 0.
symbol_writer::symbol_writer(lzma_parameters parameters)
    : lc_(parameters.lc),
      literal_pos_mask_((1u << parameters.lp) - 1),
      pos_mask_((1u << parameters.pb) - 1),
      model_(model_cell_count(parameters.lc, parameters.lp), probability_half) {
    if (parameters.lc > 8 || parameters.lp > 4 || parameters.pb > 4) {
        throw std::invalid_argument("lc, lp or pb out of range");
    }
}

// The closing bytes run at most one past what the decoder has taken, so the resize drops one byte
// or none and never pads.
std::vector<std::uint8_t> symbol_writer::stream_as_read() const {
    std::vector<std::uint8_t> bytes = stream();
    bytes.resize(coder_.decoder_reads());
    return bytes;
}

void symbol_writer::accept_symbol() const {
    if (ended_ || !valid_) {
        throw std::logic_error("no symbol may follow an end marker or a refused symbol");
    }
}

// Codes the highest bit first. The node index starts at 1 and gathers the bits as it goes: value 5
// in 3 bits codes 1, 0, 1 at nodes 1, 3 and 6.
void symbol_writer::bit_tree(std::uint32_t tree, unsigned count, std::uint32_t value) {
    std::uint32_t node = 1;
    while (count-- > 0) {
        const unsigned b = (value >> count) & 1;
        bit(tree + node, b);
        node = 2 * node + b;
    }
}

// Codes the lowest bit first, with the same node numbering: value 6 in 3 bits codes 0, 1, 1 at
// nodes 1, 2 and 5.
void symbol_writer::reverse_bit_tree(std::uint32_t tree, unsigned count, std::uint32_t value) {
    std::uint32_t node = 1;
    for (unsigned k = 0; k < count; ++k) {
        const unsigned b = (value >> k) & 1;
        bit(tree + node, b);
        node = 2 * node + b;
    }
}

// Must run before copy(), because pos_state() has to be that of the symbol's start. Length value
// 12 codes choice 1, choice2 0, then 4 in the Mid tree.
void symbol_writer::length(std::uint32_t coder, std::uint32_t length_value) {
    if (length_value > longest_length_value) {
        throw std::invalid_argument("length value outside 0 to 271");
    }
    if (length_value < low_values) {
        bit(coder + cells::choice, 0);
        bit_tree(coder + cells::low + 8 * pos_state(), 3, length_value);
    } else if (length_value < low_values + mid_values) {
        bit(coder + cells::choice, 1);
        bit(coder + cells::choice2, 0);
        bit_tree(coder + cells::mid + 8 * pos_state(), 3, length_value - low_values);
    } else {
        bit(coder + cells::choice, 1);
        bit(coder + cells::choice2, 1);
        // This tree is shared by all posStates. The largest value, 271, leaves 255, which just
        // fits 8 bits.
        bit_tree(coder + cells::high, 8, length_value - low_values - mid_values);
    }
}

// Length values 0, 1 and 2 have their own slot tree and all longer ones share the fourth. Codes 0
// to 3 are their own slot; above that the slot holds the top bit's place and the bit below it.
// Code 100 has top bit 6 and a 1 below it, so slot 13, base 96 and 4 left over in 5 bits.
void symbol_writer::distance(std::uint32_t code, std::uint32_t length_value) {
    const std::uint32_t length_state = length_value < 3 ? length_value : 3;
    std::uint32_t slot = code;
    if (code >= 4) {
        const unsigned top = 31 - static_cast<unsigned>(std::countl_zero(code));
        slot = 2 * top + ((code >> (top - 1)) & 1);
    }
    bit_tree(cells::pos_slot + 64 * length_state, 6, slot);
    if (slot < 4) {
        return;
    }
    const unsigned count = (slot >> 1) - 1;
    const std::uint32_t base = (2 | (slot & 1)) << count;
    const std::uint32_t rest = code - base;
    if (slot < first_direct_slot) {
        // The trees lie end to end without their unused node 0, hence the minus 1. Slot 4 starts
        // at node 1 in cell 688, and slot 13 ends in cell 801, just before Align.
        reverse_bit_tree(cells::spec_pos + base - slot - 1, count, rest);
    } else {
        coder_.encode_direct_bits(rest >> align_bits, count - align_bits);
        reverse_bit_tree(cells::align, align_bits, rest & ((1u << align_bits) - 1));
    }
}

// Byte by byte, since source and destination may overlap: distance 1 and length 5 repeat the last
// byte five times. A distance equal to the position is still valid and reaches the first byte.
void symbol_writer::copy(std::uint32_t length) {
    if (reps_[0] > position()) {
        valid_ = false;   // the decoder refuses it before copying anything
        return;
    }
    for (; length > 0; --length) {
        output_.push_back(output_[output_.size() - reps_[0]]);
    }
}

void symbol_writer::literal(std::uint8_t byte) {
    accept_symbol();
    bit(cells::is_match + state_ * 16 + pos_state(), 0);
    const std::uint8_t previous = output_.empty() ? 0 : output_.back();
    // With lc 1 and lp 2, position 5 after a byte 0x80 gives (1 << 1) + 1, context 3. With lc 0
    // the shift by 8 leaves nothing of the previous byte.
    const std::uint32_t context =
        ((position() & literal_pos_mask_) << lc_) + (static_cast<std::uint32_t>(previous) >> (8 - lc_));
    const std::uint32_t coder = cells::literal + cells::literal_coder * context;
    std::uint32_t symbol = 1;
    bool beside_match = state_ >= literal_states;
    // A state of 7 or more here means the last match or rep was accepted, so rep0 lies within the
    // output.
    const std::uint8_t match_byte = beside_match ? output_[output_.size() - reps_[0]] : 0;
    for (int i = 7; i >= 0; --i) {
        const unsigned b = (byte >> i) & 1;
        if (beside_match) {
            const unsigned match_bit = (match_byte >> i) & 1;
            // The match bit selects one of two further 256-cell sets. From the first differing bit
            // on, the plain cells serve: 0x41 beside 0x61 codes three bits here and five there.
            bit(coder + 0x100 + 0x100 * match_bit + symbol, b);
            beside_match = b == match_bit;
        } else {
            bit(coder + symbol, b);
        }
        symbol = 2 * symbol + b;
    }
    output_.push_back(byte);
    state_ = state_after_literal(state_);
}

// The length goes first because it selects the slot tree. For the end marker code + 1 wraps to 0,
// so it returns before copy() could use that as a distance.
void symbol_writer::simple_match(std::uint32_t code, std::uint32_t length_value) {
    accept_symbol();
    bit(cells::is_match + state_ * 16 + pos_state(), 1);
    bit(cells::is_rep + state_, 0);
    length(cells::match_length, length_value);
    distance(code, length_value);
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = code + 1;
    if (code == end_marker_distance) {
        ended_ = true;
        return;
    }
    state_ = state_after_match(state_);
    copy(length_value + shortest_match);
}

void symbol_writer::match(std::uint32_t back_distance, std::uint32_t length) {
    check_length(length);
    // A distance of 0 would wrap to the end marker's code.
    if (back_distance == 0) {
        throw std::invalid_argument("back distances count from 1; use end_marker()");
    }
    simple_match(back_distance - 1, length - shortest_match);
}

void symbol_writer::end_marker(std::uint32_t length_value) { simple_match(end_marker_distance, length_value); }

void symbol_writer::short_rep() {
    accept_symbol();
    bit(cells::is_match + state_ * 16 + pos_state(), 1);
    bit(cells::is_rep + state_, 1);
    bit(cells::is_rep_g0 + state_, 0);
    bit(cells::is_rep0_long + state_ * 16 + pos_state(), 0);
    state_ = state_after_short_rep(state_);
    if (position() == 0) {
        valid_ = false;
        return;
    }
    copy(1);
}

void symbol_writer::long_rep(unsigned which, std::uint32_t length_of_match) {
    check_length(length_of_match);
    if (which > 3) {
        throw std::invalid_argument("rep index outside 0 to 3");
    }
    accept_symbol();
    bit(cells::is_match + state_ * 16 + pos_state(), 1);
    bit(cells::is_rep + state_, 1);
    if (which == 0) {
        bit(cells::is_rep_g0 + state_, 0);
        bit(cells::is_rep0_long + state_ * 16 + pos_state(), 1);
    } else {
        bit(cells::is_rep_g0 + state_, 1);
        bit(cells::is_rep_g1 + state_, which == 1 ? 0 : 1);
        if (which > 1) {
            bit(cells::is_rep_g2 + state_, which == 2 ? 0 : 1);
        }
        // Moves the chosen distance to the front and keeps the others in order: reps 10, 20, 30,
        // 40 with which = 2 become 30, 10, 20, 40.
        const std::uint32_t chosen = reps_[which];
        for (unsigned i = which; i > 0; --i) {
            reps_[i] = reps_[i - 1];
        }
        reps_[0] = chosen;
    }
    state_ = state_after_long_rep(state_);
    length(cells::rep_length, length_of_match - shortest_match);
    copy(length_of_match);
}

}  // namespace lzma_test
