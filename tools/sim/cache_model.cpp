// The cache model's scan of the kernel's range and its fault messages.

#include "tools/sim/cache_model.h"

#include <algorithm>

#include "tools/tool_support/hex.h"

namespace tervane::sim::cache {

using tool::hex_word;

// Each phrase is a fragment that finishes a sentence begun by fetch_fault_message or
// entry_fault_message, so it takes no capital or full stop. The default keeps the result non-null
// for any other fault value.
const char* line_fault_text(fault why) {
    switch (why) {
        case fault::not_written_back: return "written but not written back from the data cache";
        case fault::not_invalidated: return "not invalidated in the instruction cache since its last write";
        case fault::older_copy_cached: return "written uncached while the data cache may hold an older copy";
        default: return "not coherent";
    }
}

// One pass over the state bytes, the common case a single test per line.
std::optional<incoherent_line> first_incoherent(std::span<const line_state> lines, std::uint32_t begin,
                                                std::uint32_t end) {
    // Clamping both indexes to the table's size keeps a range that runs past the tracked lines
    // from reading beyond the span.
    const auto first = static_cast<std::uint32_t>(std::min<std::size_t>(line_index(begin), lines.size()));
    // Exclusive: the line that line_index gives for end is not scanned, and an empty or reversed
    // range yields nullopt.
    const auto stop = static_cast<std::uint32_t>(std::min<std::size_t>(line_index(end), lines.size()));
    constexpr line_state incoherent = dirty | stale | behind;
    for (std::uint32_t line = first; line < stop; ++line) {
        // The lowest incoherent line wins; at_kernel_entry works out the reason for that line
        // alone.
        if ((lines[line] & incoherent) != 0) return incoherent_line{line, at_kernel_entry(lines[line])};
    }
    return std::nullopt;
}

std::string fetch_fault_message(fault why, std::uint32_t fetch_address, std::uint32_t line_address) {
    return "coherence fault: instruction fetch at " + hex_word(fetch_address) + " from line " +
           hex_word(line_address) + ", " + line_fault_text(why);
}

std::string entry_fault_message(fault why, std::uint32_t line_address) {
    return "coherence fault at the kernel entry: line " + hex_word(line_address) + " " + line_fault_text(why);
}

// A later write-back of the dirty line could overwrite what the uncached store put in RAM.
std::string uncached_store_message(std::uint32_t pc, std::uint32_t address) {
    return "coherence fault: uncached store at " + hex_word(pc) + " to " + hex_word(address) +
           ", whose line is dirty in the data cache";
}

// Hit_Invalidate_D drops a line without writing it back, so its stored data would be lost. The
// operation may name any byte of the line, hence the mask.
std::string discarded_line_message(std::uint32_t pc, std::uint32_t address) {
    return "coherence fault: Hit_Invalidate_D at " + hex_word(pc) + " discards the dirty line " +
           hex_word(address & line_mask);
}

std::string window_fault_message(std::uint32_t operation, std::uint32_t pc, std::uint32_t address) {
    return "coherence fault: cache operation " + hex_word(operation) + " at " + hex_word(pc) + " on " +
           hex_word(address) + ", not a KSEG0 (cached) address";
}

}  // namespace tervane::sim::cache
