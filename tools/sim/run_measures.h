#pragma once
// What a run measures besides its end: the instructions it ran (counted per
// translation block), the instructions between the two decode markers, and the
// loader stack's deepest use. README.md in this folder defines each figure.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sim/board_simulator.h"

namespace tervane::sim {

// ------------------------------------------------------------------ instructions

// Counted from the block hook as each block is let run, never per instruction.
// Invariant: `total` counts every instruction of every block let run, the
// current one (block_instructions words from block_address) included.
struct instruction_count {
    std::uint64_t total = 0;
    std::uint32_t block_address = 0;
    std::uint32_t block_instructions = 0;

    // Whether letting a block of `count` instructions run would pass `budget`.
    bool would_pass(std::uint32_t count, std::uint64_t budget) const { return total + count > budget; }

    void start_block(std::uint32_t address, std::uint32_t count) {
        total += count;
        block_address = address;
        block_instructions = count;
    }

    // Instructions run up to and including the one at pc, when pc lies in the
    // current block; else every instruction counted.
    std::uint64_t through(std::uint32_t pc) const {
        const std::uint32_t offset = pc - block_address;
        if (offset / 4 < block_instructions) return total - block_instructions + offset / 4 + 1;
        return total;
    }

    // A fault at pc inside the current block: the instructions after it never
    // ran, nor did the faulting one complete.
    void stop_at_fault(std::uint32_t pc) {
        const std::uint32_t offset = pc - block_address;
        if (offset / 4 < block_instructions) total -= block_instructions - offset / 4;
    }
};

// ------------------------------------------------------------------ decode markers

// Counts from the store that completes the console text markers.opening (that
// store not counted) to the store of the first byte of markers.closing directly
// after it (that store counted). Without both markers nothing is counted.
class decode_measure {
public:
    explicit decode_measure(console_markers markers) : markers_(std::move(markers)) {}

    // After each console byte: `console` as it now stands, `instructions` run
    // up to and including the store of its last byte.
    void console_store(std::string_view console, std::uint64_t instructions);

    std::optional<std::uint64_t> instructions() const { return instructions_; }

private:
    console_markers markers_;
    std::optional<std::uint64_t> start_;         // at the opening's last store
    std::optional<std::uint64_t> instructions_;  // set once, at the closing's first store
};

// ------------------------------------------------------------------ stack

// The loader's stack, from the layout rule at the link address for an image of
// image_bytes (stack_top_for, memory_layout.h), and what it held when the image
// was placed. Invariant: `before_` is empty, or holds the stack_bytes below
// stack_top when they lie in RAM.
class stack_measure {
public:
    stack_measure() = default;
    // `ram`: the whole RAM from physical 0, as the firmware left it.
    stack_measure(std::span<const std::uint8_t> ram, std::uint32_t image_bytes);

    std::uint32_t top() const { return top_; }
    // stack_top minus the lowest address of the stack whose word now differs
    // from what it held; 0 when none does or the stack is not in RAM.
    std::uint32_t used(std::span<const std::uint8_t> ram) const;

private:
    std::uint32_t top_ = 0;
    std::vector<std::uint8_t> before_;
};

}  // namespace tervane::sim
