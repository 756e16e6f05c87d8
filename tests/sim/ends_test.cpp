// Every end of a run: its kind, where it stopped, and the instruction count.
// Program: tests/fixtures/sim/ends.S, its path chosen by a0.

#include <gtest/gtest.h>

#include "tests/sim/sim_test_support.h"

namespace tervane::sim {
namespace {

using testing::run_fixture;
using testing::test_config;
using testing::word_at;

board_config ends_config(std::uint32_t path) {
    board_config config = test_config();
    config.arguments = {path, 0, 0xffffffff, 0x80060000};
    return config;
}

// The instruction word where a run stopped, from the image as it was placed.
std::uint32_t word_at_pc(const board_result& r) {
    board_simulator board(test_config(), testing::fixture_image("sim_ends"));
    return word_at(board.read_memory(r.pc, 4), 0);
}

TEST(Ends, EachEndStopsAtItsInstruction) {
    struct end_case {
        std::uint32_t path;
        end_kind end;
        int status;
        std::uint32_t word_mask;
        std::uint32_t word;  // the instruction at pc, masked
        const char* reason;
    };
    static constexpr end_case cases[] = {
        {0, end_kind::halt, 1, 0xffffffff, self_branch_word, "the loader halted"},
        {1, end_kind::fault, 2, 0xffff0000, 0x8d2a0000, "load from unmapped address 0x90000000"},
        {4, end_kind::fault, 2, 0xffffffff, 0x0000000d, "CPU exception 18 (break)"},
        {5, end_kind::fault, 2, 0xffffffff, 0x8d2a0001, "CPU exception 12 (address error"},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.path);
        board_result r = run_fixture("sim_ends", ends_config(c.path));
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(exit_status(r.end), c.status);
        EXPECT_EQ(word_at_pc(r) & c.word_mask, c.word) << std::hex << r.pc;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_FALSE(r.entry);
    }
}

TEST(Ends, BudgetStopsBeforeTheBlockThatWouldPassIt) {
    for (std::uint64_t budget : {100u, 1000u, 1001u}) {
        SCOPED_TRACE(budget);
        board_config config = ends_config(2);
        config.max_instructions = budget;
        board_result r = run_fixture("sim_ends", config);
        EXPECT_EQ(r.end, end_kind::budget);
        EXPECT_EQ(exit_status(r.end), 3);
        // The loop is one block of three instructions.
        EXPECT_LE(r.instructions, budget);
        EXPECT_GT(r.instructions + 3, budget);
    }
}

TEST(Ends, KernelEntryAfterTheLinkAddressReportsTheArguments) {
    board_result r = run_fixture("sim_ends", ends_config(3));
    EXPECT_EQ(r.end, end_kind::kernel);
    EXPECT_EQ(exit_status(r.end), 0);
    EXPECT_EQ(r.pc, 0x80060000u);
    ASSERT_TRUE(r.entry);
    EXPECT_EQ(*r.entry, (std::array<std::uint32_t, 4>{3, 0, 0xffffffff, 0x80060000}));
}

TEST(Ends, KernelRunsOnUntilItHalts) {
    board_config config = ends_config(6);
    config.run_kernel = true;
    board_result r = run_fixture("sim_ends", config);
    EXPECT_EQ(r.end, end_kind::kernel);
    EXPECT_NE(r.reason.find("ran on until it halted"), std::string::npos) << r.reason;
    ASSERT_TRUE(r.entry);
    EXPECT_EQ((*r.entry)[0], 0u);  // the stub at the link address cleared it
    EXPECT_EQ(word_at_pc(r), self_branch_word);
}

TEST(Ends, CodeAtTheKernelAddressIsNoEntryBeforeTheLinkAddressRan) {
    // The demo kernel placed by the firmware itself just halts there.
    board_result r = run_fixture("demo_kernel", test_config());
    EXPECT_EQ(r.end, end_kind::halt);
    EXPECT_FALSE(r.entry);
    EXPECT_EQ(r.console,
              "Hello from the demo kernel: a0=1a2b3c4d a1=5e6f7081 a2=92a3b4c5 a3=d6e7f809\n\r");
}

TEST(Ends, InstructionCountIsExact) {
    // uart.S: four characters at ten instructions each (port address, two polls
    // of four, the store) plus four li; the halt does not run. A port that is
    // always ready, so that no poll repeats.
    board_config config = test_config();
    config.uart_busy_reads = 0;
    board_result r = run_fixture("sim_uart", config);
    EXPECT_EQ(r.instructions, 44u);
}

}  // namespace
}  // namespace tervane::sim
