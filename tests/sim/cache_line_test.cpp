// The cache model's line states on their own, without the emulator: what each
// store, cache operation and fetch does to one 32-byte line, which sequences
// fault, and the kernel entry's scan of a range of lines.

#include <gtest/gtest.h>

#include <vector>

#include "tools/sim/cache_model.h"

namespace tervane::sim::cache {
namespace {

enum class step {
    cached_store,    // a store through KSEG0
    uncached_store,  // a store through KSEG1
    writeback_inv_d, // cache 0x15
    invalidate_i,    // cache 0x10
    invalidate_d,    // cache 0x11
    index_op,        // cache 0x01 (Index_Writeback_Inv_D), not modelled
    fetch_cached,    // a block fetched through KSEG0
    fetch_uncached,  // a block fetched through KSEG1
    kernel_entry,    // the hand-off's check of the line
};

struct sequence_case {
    const char* name;
    line_state initial;
    std::vector<step> steps;
    fault expected_fault;     // of the first step that faults, which ends the sequence
    line_state expected_state;
};

// Runs the steps until one faults; the state is left as that step found it.
fault run_steps(line_state& state, const std::vector<step>& steps) {
    for (step s : steps) {
        fault f = fault::none;
        switch (s) {
            case step::cached_store: state = after_cached_store(state); break;
            case step::uncached_store: f = uncached_store(state); break;
            case step::writeback_inv_d: f = cache_operation(state, 0x15); break;
            case step::invalidate_i: f = cache_operation(state, 0x10); break;
            case step::invalidate_d: f = cache_operation(state, 0x11); break;
            case step::index_op: f = cache_operation(state, 0x01); break;
            case step::fetch_cached: f = fetch(state, false); break;
            case step::fetch_uncached: f = fetch(state, true); break;
            case step::kernel_entry: f = at_kernel_entry(state); break;
        }
        if (f != fault::none) return f;
    }
    return fault::none;
}

TEST(CacheLine, StoreOperationFetchSequencesGiveTheirStateOrFault) {
    using enum step;
    constexpr line_state scanned = scanned_cached | scanned_uncached;
    const sequence_case cases[] = {
        // Code copied through KSEG0: both operations, in either order, before it runs.
        {"cached store, fetch", 0, {cached_store, fetch_cached}, fault::not_written_back, dirty | stale},
        {"cached store, write back, fetch", 0, {cached_store, writeback_inv_d, fetch_cached},
         fault::not_invalidated, stale},
        {"cached store, invalidate I, fetch", 0, {cached_store, invalidate_i, fetch_cached},
         fault::not_written_back, dirty},
        {"cached store, invalidate I, uncached fetch", 0, {cached_store, invalidate_i, fetch_uncached},
         fault::not_written_back, dirty},
        {"cached store, both operations", 0,
         {cached_store, writeback_inv_d, invalidate_i, fetch_cached, fetch_uncached, kernel_entry},
         fault::none, 0},
        {"cached store, both operations the other way round", 0,
         {cached_store, invalidate_i, writeback_inv_d, fetch_cached, kernel_entry}, fault::none, 0},
        {"written back, then fetched uncached", 0, {cached_store, writeback_inv_d, fetch_uncached},
         fault::none, stale},
        {"invalidated, then written again", 0,
         {cached_store, writeback_inv_d, invalidate_i, cached_store, kernel_entry}, fault::not_written_back,
         dirty | stale},
        {"an operation the model does not follow", 0, {cached_store, index_op}, fault::none, dirty | stale},
        // Stores through KSEG1 go around the data cache.
        {"uncached store, uncached fetch", 0, {uncached_store, fetch_uncached}, fault::none, stale | behind},
        {"uncached store, cached fetch", 0, {uncached_store, fetch_cached}, fault::not_invalidated,
         stale | behind},
        {"uncached store, invalidate I, kernel entry", 0, {uncached_store, invalidate_i, kernel_entry},
         fault::older_copy_cached, behind},
        {"uncached store, invalidate I and D", 0, {uncached_store, invalidate_i, invalidate_d, kernel_entry},
         fault::none, 0},
        {"uncached store, invalidate I, write back", 0,
         {uncached_store, invalidate_i, writeback_inv_d, kernel_entry}, fault::none, 0},
        {"uncached store over a written-back line", 0, {cached_store, writeback_inv_d, uncached_store},
         fault::none, stale | behind},
        {"cached store keeps an older copy's mark", 0, {uncached_store, cached_store},
         fault::none, dirty | stale | behind},
        // The real-board hazards.
        {"uncached store over a dirty line", 0, {cached_store, uncached_store}, fault::uncached_store_over_dirty,
         dirty | stale},
        {"invalidate D discards a dirty line", 0, {cached_store, invalidate_d}, fault::dirty_line_discarded,
         dirty | stale},
        // A store makes the line's code due for a new search; operations do not.
        {"stores clear the scans", scanned, {cached_store}, fault::none, dirty | stale},
        {"uncached stores clear the scans", scanned, {uncached_store}, fault::none, stale | behind},
        {"operations keep the scans", scanned, {writeback_inv_d, invalidate_i, invalidate_d, index_op},
         fault::none, scanned},
    };
    for (const sequence_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_state state = c.initial;
        EXPECT_EQ(run_steps(state, c.steps), c.expected_fault);
        EXPECT_EQ(state, c.expected_state);
    }
}

TEST(CacheLine, BlockFetchLooksCloserOnlyWhenTheLineAsksForIt) {
    struct plain_case {
        line_state state;
        bool uncached;
        bool plain;
    };
    static constexpr plain_case cases[] = {
        {0, false, false},  // never searched for special words
        {scanned_cached, false, true},
        {scanned_cached, true, false},  // searched at the other window's address only
        {scanned_uncached, true, true},
        {scanned_cached | stale, false, false},
        {scanned_uncached | stale, true, true},  // an uncached fetch reads memory
        {scanned_uncached | dirty, true, false},
        {scanned_cached | behind, false, true},  // loads are not checked, fetches need not be
    };
    for (const plain_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << int{c.state} << (c.uncached ? " uncached" : " cached"));
        EXPECT_EQ(fetch_is_plain(c.state, c.uncached), c.plain);
        // A plain line never faults.
        if (c.plain) {
            EXPECT_EQ(fetch(c.state, c.uncached), fault::none);
        }
    }
}

TEST(CacheLine, AccessesTouchTheLinesOfTheirBytesWithinRam) {
    struct span_case {
        std::uint32_t physical;
        std::uint32_t size;
        std::uint32_t first;
        std::uint32_t last;
    };
    // 128 lines: 4 KiB of RAM.
    static constexpr span_case cases[] = {
        {0x0000, 4, 0, 0},
        {0x001c, 4, 0, 0},
        {0x001c, 8, 0, 1},       // across a line boundary
        {0x0020, 32, 1, 1},
        {0x0fe0, 64, 127, 127},  // a block running past the end of RAM
    };
    for (const span_case& c : cases) {
        SCOPED_TRACE(c.physical);
        line_span lines = lines_of(c.physical, c.size, 128);
        EXPECT_EQ(lines.first, c.first);
        EXPECT_EQ(lines.last, c.last);
    }
}

TEST(CacheLine, KernelEntryNamesTheFirstIncoherentLineInTheRange) {
    std::vector<line_state> lines(8, scanned_cached);
    // Outside [0x40, 0xc0), lines 2 to 5, nothing counts.
    lines[1] = dirty | stale;
    lines[6] = dirty;
    EXPECT_FALSE(first_incoherent(lines, 0x40, 0xc0));
    lines[4] = behind;
    lines[5] = stale;
    auto found = first_incoherent(lines, 0x40, 0xc0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 4u);
    EXPECT_EQ(found->why, fault::older_copy_cached);
    // A range beyond RAM ends where RAM does.
    found = first_incoherent(lines, 0xc0, 0x1000);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 6u);
    EXPECT_EQ(found->why, fault::not_written_back);
    EXPECT_FALSE(first_incoherent(lines, 0x100, 0x1000));
}

TEST(CacheLine, OperationsNameLinesByTheirCachedAddress) {
    EXPECT_TRUE(names_a_line(0x80400000));
    EXPECT_TRUE(names_a_line(0x9fffffe0));
    EXPECT_FALSE(names_a_line(0xa0400000));  // the same line, uncached
    EXPECT_FALSE(names_a_line(0x00400000));
    EXPECT_FALSE(names_a_line(0xc0000000));
}

}  // namespace
}  // namespace tervane::sim::cache
