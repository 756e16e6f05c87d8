// The run's measures on their own, without the emulator: instruction counts
// within a block, the decode markers the caller gives, the stack's deepest use.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/tool_support/mips_instruction.h"
#include "tools/sim/run_measures.h"

namespace tervane::sim {
namespace {

TEST(RunMeasures, InstructionsCountThroughThePcAndStopBeforeAFault) {
    instruction_count counts;
    counts.start_block(0x80060000, 5);
    counts.start_block(0x80060100, 4);
    EXPECT_EQ(counts.total, 9u);
    EXPECT_EQ(counts.through(0x80060100), 6u);  // the block's first instruction
    EXPECT_EQ(counts.through(0x8006010c), 9u);  // its last
    EXPECT_EQ(counts.through(0x80060110), 9u);  // past the block: all of it
    EXPECT_EQ(counts.through(0x80060000), 9u);  // an earlier block: all of it
    EXPECT_TRUE(counts.would_pass(1, 9));
    EXPECT_FALSE(counts.would_pass(0, 9));
    EXPECT_FALSE(counts.would_pass(3, 12));

    instruction_count outside = counts;
    outside.stop_at_fault(0x80060200);
    EXPECT_EQ(outside.total, 9u);
    // A fault at the block's second instruction: only the first one ran.
    counts.stop_at_fault(0x80060104);
    EXPECT_EQ(counts.total, 6u);
}

// Feeds `before` to the console one store an instruction, then after `gap`
// instructions more `after` the same way; returns what the measure counted.
std::optional<std::uint64_t> measure(const console_markers& markers, const std::string& before, std::uint64_t gap,
                                     const std::string& after) {
    decode_measure decode(markers);
    std::string console;
    std::uint64_t instructions = 0;
    for (char c : before) {
        console.push_back(c);
        decode.console_store(console, ++instructions);
    }
    instructions += gap;
    for (char c : after) {
        console.push_back(c);
        decode.console_store(console, ++instructions);
    }
    return decode.instructions();
}

TEST(RunMeasures, DecodeCountsBetweenTheMarkersTheCallerGives) {
    const console_markers loader = {"Decompressing kernel... ", "done!\n"};
    const console_markers other = {"Unpacking... ", "ok\n"};
    struct marker_case {
        const char* name;
        console_markers markers;
        std::string before;
        std::string after;
        std::optional<std::uint64_t> counted;  // with 5000 instructions between
    };
    // The opening's last store is not counted, the closing's first store is.
    const marker_case cases[] = {
        {"the loader's texts", loader, "boot\nDecompressing kernel... ", "done!\nStarting\n", 5001},
        {"other texts", other, "boot\nUnpacking... ", "ok\n", 5001},
        {"no markers", {}, "Decompressing kernel... ", "done!\n", std::nullopt},
        {"no closing", {"Unpacking... ", ""}, "Unpacking... ", "ok\n", std::nullopt},
        {"another message follows", other, "Unpacking... ", "failed\n", std::nullopt},
        {"the closing not directly after", other, "Unpacking... ", " ok\n", std::nullopt},
        {"the opening never completed", other, "Unpacking..", "ok\n", std::nullopt},
        // From the first opening to the first closing that directly follows one.
        {"the opening twice", other, "Unpacking... xUnpacking... ", "ok\n", 27 + 5001 - 13},
        {"the closing twice", other, "Unpacking... ", "ok\nUnpacking... ok\n", 5001},
    };
    for (const marker_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(measure(c.markers, c.before, 5000, c.after), c.counted);
    }
}

TEST(RunMeasures, StackUseIsTheDeepestWordThatChanged) {
    // 32 MiB of RAM; an image of 100 bytes at 0x81800000 puts the variable block
    // at 0x81800080 and stack_top 32 + 8 KiB above it.
    constexpr std::uint32_t top = 0x818020a0;
    std::vector<std::uint8_t> ram(32 * 1024 * 1024, 0x5a);
    auto word = [&](std::uint32_t address) { return ram.data() + (address & 0x1fffffff); };
    const stack_measure stack(ram, 100);
    EXPECT_EQ(stack.top(), top);
    EXPECT_EQ(stack.used(ram), 0u);

    mips::write_word(word(top - 4), 0x5a5a5a5a);  // the value it held: no use
    EXPECT_EQ(stack.used(ram), 0u);
    mips::write_word(word(top - 16), 1);
    EXPECT_EQ(stack.used(ram), 16u);
    ram[(top - 216) & 0x1fffffff] = 0;  // one byte of a word
    EXPECT_EQ(stack.used(ram), 216u);
    mips::write_word(word(top - 8192), 1);
    EXPECT_EQ(stack.used(ram), 8192u);
    ram[(top - 8193) & 0x1fffffff] = 0;  // below the stack: the variable block
    EXPECT_EQ(stack.used(ram), 8192u);

    // RAM that ends below the stack: nothing to measure.
    std::vector<std::uint8_t> small(0x01800000, 0x5a);
    const stack_measure outside(small, 100);
    EXPECT_EQ(outside.top(), top);
    EXPECT_EQ(outside.used(small), 0u);
}

}  // namespace
}  // namespace tervane::sim
