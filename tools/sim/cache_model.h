#pragma once
// The cache model: what the data and instruction caches may still hold of each
// 32-byte line of RAM, as one state byte per line by physical address (so both
// kernel windows share it), and the coherence faults a loader would meet on the
// board. Plain functions over those bytes; the simulator's hooks call them on
// every store to RAM, cache operation, block fetch and at the kernel entry.
//
// Speed: a store and a block fetch each cost one or two byte loads here, inline,
// so that the model keeps bench-sim at 15.2 million guest instructions per
// second against 16.1 without it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "memory_layout.h"
#include "processor.h"
#include "tools/sim/board_simulator.h"

namespace tervane::sim::cache {

// ------------------------------------------------------------------ line states

// The bits of one line's state byte:
//  dirty: written by a store through KSEG0 since the last Hit_Writeback_Inv_D;
//  stale: written by any store since the last Hit_Invalidate_I;
//  scanned_cached, scanned_uncached: its words searched for the instructions the
//    simulator watches, at the line's KSEG0 / KSEG1 address, since its last write;
//  behind: written by a store through KSEG1 since the last Hit_Writeback_Inv_D
//    or Hit_Invalidate_D, so the data cache may still hold a clean older copy
//    that cached loads would return.
using line_state = std::uint8_t;
inline constexpr line_state dirty = 1;
inline constexpr line_state stale = 2;
inline constexpr line_state scanned_cached = 4;
inline constexpr line_state scanned_uncached = 8;
inline constexpr line_state behind = 16;

inline constexpr std::uint32_t line_shift = std::countr_zero(cache_line_bytes);
inline constexpr std::uint32_t line_mask = ~(cache_line_bytes - 1);

constexpr std::uint32_t line_index(std::uint32_t physical) { return physical >> line_shift; }
constexpr std::uint32_t line_physical(std::uint32_t index) { return index << line_shift; }

// The lines that `size` bytes from `physical` touch, the last held below
// line_count (the hooks cover RAM only; a block may end past it).
struct line_span {
    std::uint32_t first;
    std::uint32_t last;
};
constexpr line_span lines_of(std::uint32_t physical, std::uint32_t size, std::size_t line_count) {
    const std::uint32_t last = line_index(physical + size - 1);
    const auto final_line = static_cast<std::uint32_t>(line_count - 1);
    return {line_index(physical), last < final_line ? last : final_line};
}

// ------------------------------------------------------------------ faults

enum class fault {
    none,
    not_written_back,       // dirty where it must not be
    not_invalidated,        // stale where it must not be
    older_copy_cached,      // behind where it must not be
    uncached_store_over_dirty,
    dirty_line_discarded,   // Hit_Invalidate_D on a dirty line
};

// Why a line is not fit to run or to hand over, for the first three faults.
const char* line_fault_text(fault why);

// ------------------------------------------------------------------ events

// A store through KSEG0. The line's other bytes may still be an older copy in
// the cache, so `behind` stays.
constexpr line_state after_cached_store(line_state state) {
    return static_cast<line_state>((state & behind) | dirty | stale);
}

// A store through KSEG1 goes to RAM around the data cache: a dirty copy of the
// line there would later be written back over it (a fault, the line as it was);
// a clean copy would still be returned to cached loads (behind).
constexpr fault uncached_store(line_state& state) {
    if (state & dirty) return fault::uncached_store_over_dirty;
    state = stale | behind;
    return fault::none;
}

// A cache operation on the line. Hit_Writeback_Inv_D leaves memory and the data
// cache agreeing, Hit_Invalidate_I the instruction cache, Hit_Invalidate_D drops
// an older copy (a dirty line is a fault and keeps its state); any other
// operation changes nothing.
constexpr fault cache_operation(line_state& state, std::uint32_t operation) {
    if (operation == cache_hit_writeback_inv_d) {
        state &= static_cast<line_state>(~(dirty | behind));
    } else if (operation == cache_hit_invalidate_i) {
        state &= static_cast<line_state>(~stale);
    } else if (operation == cache_hit_invalidate_d) {
        if (state & dirty) return fault::dirty_line_discarded;
        state &= static_cast<line_state>(~behind);
    }
    return fault::none;
}

// A cache operation is given a line by its cached (KSEG0) address; another
// window's address is not the line the code meant.
constexpr bool names_a_line(std::uint32_t address) {
    return (address & ~(kernel_window_bytes - 1)) == kseg0_base;
}

constexpr line_state scanned_bit(bool uncached) { return uncached ? scanned_uncached : scanned_cached; }

// Whether a block fetched through KSEG0 (uncached false) or KSEG1 may run from
// the line without a closer look: scanned for that window, not dirty, and for a
// cached fetch not stale. The block hook's common path.
constexpr bool fetch_is_plain(line_state state, bool uncached) {
    const line_state watched = static_cast<line_state>(scanned_bit(uncached) | dirty | (uncached ? 0 : stale));
    return (state & watched) == scanned_bit(uncached);
}

// A fetch from the line: through KSEG0 the instruction cache may hold an older
// copy of a stale line, and through either window memory may not yet hold a
// dirty line's bytes.
constexpr fault fetch(line_state state, bool uncached) {
    if (state & dirty) return fault::not_written_back;
    if (!uncached && (state & stale)) return fault::not_invalidated;
    return fault::none;
}

// At the hand-off every line of the kernel must be written back, invalidated for
// instruction fetch and free of older cached copies.
constexpr fault at_kernel_entry(line_state state) {
    if (state & dirty) return fault::not_written_back;
    if (state & stale) return fault::not_invalidated;
    if (state & behind) return fault::older_copy_cached;
    return fault::none;
}

// The first line of the physical range [begin, end), as far as `lines` reaches,
// that is not fit for the kernel entry.
struct incoherent_line {
    std::uint32_t index;
    fault why;
};
std::optional<incoherent_line> first_incoherent(std::span<const line_state> lines, std::uint32_t begin,
                                                std::uint32_t end);

// ------------------------------------------------------------------ messages

// The run's reason for each fault, with the addresses it names.
std::string fetch_fault_message(fault why, std::uint32_t fetch_address, std::uint32_t line_address);
std::string entry_fault_message(fault why, std::uint32_t line_address);
std::string uncached_store_message(std::uint32_t pc, std::uint32_t address);
std::string discarded_line_message(std::uint32_t pc, std::uint32_t address);
std::string window_fault_message(std::uint32_t operation, std::uint32_t pc, std::uint32_t address);

}  // namespace tervane::sim::cache
