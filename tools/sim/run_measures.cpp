// The decode markers and the stack measurement.

#include "tools/sim/run_measures.h"

#include <cstring>

#include "memory_layout.h"

namespace tervane::sim {

void decode_measure::console_store(std::string_view console, std::uint64_t instructions) {
    const std::string_view opening = markers_.opening;
    // Once instructions_ is set, later console text cannot change the figure.
    if (opening.empty() || markers_.closing.empty() || instructions_) return;
    if (!start_) {
        if (console.ends_with(opening)) start_ = instructions;
    } else if (console.size() > opening.size() && console.back() == markers_.closing.front() &&
               console.substr(0, console.size() - 1).ends_with(opening)) {
        // With the opening completed at 1000 instructions and the closing's first byte stored at
        // 1500, this gives 500.
        instructions_ = instructions - *start_;
    }
}

namespace {

std::uint32_t physical(std::uint32_t address) { return address & (kernel_window_bytes - 1); }

}  // namespace

stack_measure::stack_measure(std::span<const std::uint8_t> ram, std::uint32_t image_bytes) {
    top_ = stack_top_for(image_bytes);
    const std::uint32_t bottom = top_ - stack_bytes;
    // A stack outside RAM leaves before_ empty, which used() takes as nothing to compare.
    if (in_ram(static_cast<std::uint32_t>(ram.size()), bottom, stack_bytes)) {
        const std::uint8_t* p = ram.data() + physical(bottom);
        before_.assign(p, p + stack_bytes);
    }
}

std::uint32_t stack_measure::used(std::span<const std::uint8_t> ram) const {
    if (before_.empty()) return 0;
    const std::uint8_t* now = ram.data() + physical(top_ - stack_bytes);
    // The scan goes up from the lowest address, so the first word that differs is the deepest use:
    // one 64 bytes below the top gives 64. A word rewritten with its old value does not count.
    for (std::uint32_t off = 0; off < stack_bytes; off += 4) {
        if (std::memcmp(now + off, before_.data() + off, 4) != 0) return stack_bytes - off;
    }
    return 0;
}

}  // namespace tervane::sim
