// The cache model: both kernel windows reach one RAM, and code written by stores
// runs only after a write-back and an instruction-cache invalidation of its
// lines since their last write. Programs: tests/fixtures/sim/alias.S and
// copy_and_jump.S (the routine is copied to 0x80200000).

#include <gtest/gtest.h>

#include "tests/sim/sim_test_support.h"

namespace tervane::sim {
namespace {

using testing::run_fixture;
using testing::test_config;
using testing::word_at;

constexpr std::uint32_t copy_address = 0x80200000;

TEST(CacheModel, KernelWindowsReachTheSameRam) {
    std::vector<std::uint8_t> cached;
    std::vector<std::uint8_t> uncached;
    board_result r = run_fixture("sim_alias", test_config(), 0x80100000, 12, &cached);
    run_fixture("sim_alias", test_config(), 0xA0100000, 12, &uncached);
    EXPECT_EQ(r.end, end_kind::halt) << r.reason;
    EXPECT_EQ(word_at(cached, 0), 0x11223344u);  // stored uncached, read back cached
    EXPECT_EQ(word_at(cached, 4), 0x11223345u);  // stored cached, written back
    EXPECT_EQ(word_at(cached, 8), 0x11223345u);  // read and stored uncached
    EXPECT_EQ(cached, uncached);
}

TEST(CacheModel, CopiedCodeRunsOnlyAfterBothOperationsSinceItsLastWrite) {
    struct copy_case {
        const char* fixture;
        end_kind end;
        std::uint32_t pc;
        const char* reason;
    };
    static constexpr copy_case cases[] = {
        {"sim_copy_no_cache_ops", end_kind::fault, copy_address, "not written back from the data cache"},
        {"sim_copy_d_only", end_kind::fault, copy_address, "not invalidated in the instruction cache"},
        {"sim_copy_i_only", end_kind::fault, copy_address, "not written back from the data cache"},
        {"sim_copy_i_before_last_write", end_kind::fault, copy_address,
         "not invalidated in the instruction cache since its last write"},
        // The routine sends 'R' and halts at its fourth word from the end.
        {"sim_copy_both", end_kind::halt, 0, "halted"},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.fixture);
        board_result r = run_fixture(c.fixture, test_config());
        EXPECT_EQ(r.end, c.end);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        if (c.end == end_kind::fault) {
            EXPECT_EQ(r.pc, c.pc);
            EXPECT_NE(r.reason.find("coherence fault"), std::string::npos);
            EXPECT_TRUE(r.console.empty());
        } else {
            EXPECT_EQ(r.console, "R");
            EXPECT_GT(r.pc, copy_address);
        }
    }
}

TEST(CacheModel, UncachedStoreToADirtyLineIsAFault) {
    board_result r = run_fixture("sim_copy_uncached_over_dirty", test_config());
    EXPECT_EQ(r.end, end_kind::fault);
    EXPECT_NE(r.reason.find("uncached store"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("0xa0200004"), std::string::npos) << r.reason;
    // The faulting instruction is the store itself.
    board_simulator board(test_config(), testing::fixture_image("sim_copy_uncached_over_dirty"));
    std::uint32_t word = word_at(board.read_memory(r.pc, 4), 0);
    EXPECT_EQ(word, 0xad800004u);  // sw zero, 4(t4)
}

TEST(CacheModel, SwitchedOffForBenchmarksItChecksNothing) {
    board_config config = test_config();
    config.cache_model = false;
    board_result r = run_fixture("sim_copy_no_cache_ops", config);
    EXPECT_EQ(r.end, end_kind::halt) << r.reason;
    EXPECT_EQ(r.console, "R");
}

}  // namespace
}  // namespace tervane::sim
