#pragma once
// Where each group of adaptive probability cells lies in the decoder's work area.
// Cell numbers count from the area's first cell; every cell is a 32-bit word.

#include <cstdint>

namespace lzma_cells {

// Decoder states 0 to 11; a state below this one follows a literal.
inline constexpr std::uint32_t state_count = 12;
inline constexpr std::uint32_t first_state_after_match = 7;
// posState is the output position under a mask of at most four bits.
inline constexpr std::uint32_t position_states = 16;

// Match or literal, per state and posState.
inline constexpr std::uint32_t is_match = 0;
// Simple match or rep, then which rep; one cell per state each.
inline constexpr std::uint32_t is_rep = is_match + state_count * position_states;
inline constexpr std::uint32_t is_rep_g0 = is_rep + state_count;
inline constexpr std::uint32_t is_rep_g1 = is_rep_g0 + state_count;
inline constexpr std::uint32_t is_rep_g2 = is_rep_g1 + state_count;
// Short rep or long rep0, per state and posState.
inline constexpr std::uint32_t is_rep0_long = is_rep_g2 + state_count;

// Four 6-bit distance-slot trees, one per length state.
inline constexpr std::uint32_t slot_bits = 6;
inline constexpr std::uint32_t length_states = 4;
inline constexpr std::uint32_t pos_slot = is_rep0_long + state_count * position_states;
// Reverse trees for the low bits of distances with slots 4 to 13, packed without gaps.
inline constexpr std::uint32_t first_tree_slot = 4;
inline constexpr std::uint32_t first_direct_slot = 14;
inline constexpr std::uint32_t spec_pos = pos_slot + (length_states << slot_bits);
inline constexpr std::uint32_t spec_pos_cells = 114;
// The low four bits of the longer distances.
inline constexpr std::uint32_t align_bits = 4;
inline constexpr std::uint32_t align = spec_pos + spec_pos_cells;

// A length coder: two choice cells, sixteen 3-bit Low and Mid trees, one 8-bit
// High tree. Offsets within one coder:
inline constexpr std::uint32_t choice = 0;
inline constexpr std::uint32_t choice2 = 1;
inline constexpr std::uint32_t low_mid_bits = 3;
inline constexpr std::uint32_t high_bits = 8;
inline constexpr std::uint32_t low = 2;
inline constexpr std::uint32_t mid = low + (position_states << low_mid_bits);
inline constexpr std::uint32_t high = mid + (position_states << low_mid_bits);
inline constexpr std::uint32_t length_coder_cells = high + (1u << high_bits);
// Length values of the first Mid and the first High length.
inline constexpr std::uint32_t mid_lengths = 1u << low_mid_bits;
inline constexpr std::uint32_t high_lengths = 2 * mid_lengths;
// A length value of 0 is a match of two bytes.
inline constexpr std::uint32_t shortest_match = 2;

inline constexpr std::uint32_t match_length_coder = align + (1u << align_bits);
inline constexpr std::uint32_t rep_length_coder = match_length_coder + length_coder_cells;

// One literal coder per literal context: a plain 8-bit tree, then one tree for a
// match bit of 0 and one for a match bit of 1.
inline constexpr std::uint32_t literal_coders = rep_length_coder + length_coder_cells;
inline constexpr std::uint32_t literal_coder_cells = 0x300;

static_assert(is_rep == 192 && is_rep0_long == 240 && pos_slot == 432);
static_assert(spec_pos == 688 && align == 802 && match_length_coder == 818);
static_assert(rep_length_coder == 1332 && literal_coders == 1846);

}  // namespace lzma_cells
