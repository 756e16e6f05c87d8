// The kernel entry: the whole kernel range coherent at that moment (whether or
// not the kernel runs the lines), no cache operation through a window other
// than KSEG0, and the CPU in kernel mode with interrupts off.
// Programs: tests/fixtures/sim/kernel_entry.S (four lines written at 0x80400000,
// then a cache pass over them, its variants named below) and ends.S (path 3: a
// clean jump to the kernel entry).

#include <gtest/gtest.h>

#include "tests/sim/sim_test_support.h"

namespace tervane::sim {
namespace {

using testing::run_fixture;
using testing::test_config;

TEST(KernelEntry, EveryLineOfTheKernelRangeMustBeCoherent) {
    struct entry_case {
        const char* fixture;
        end_kind end;
        const char* reason;  // for a fault: the line it names and why
    };
    static constexpr entry_case cases[] = {
        // Cached stores, Hit_Writeback_Inv_D and Hit_Invalidate_I on every line.
        {"sim_entry_clean", end_kind::kernel, ""},
        // A pass that stops one line short or strides two lines leaves lines
        // dirty that the kernel would only read as data.
        {"sim_entry_skip_last", end_kind::fault,
         "line 0x80400060 written but not written back from the data cache"},
        {"sim_entry_stride64", end_kind::fault,
         "line 0x80400020 written but not written back from the data cache"},
        {"sim_entry_d_only", end_kind::fault,
         "line 0x80400000 not invalidated in the instruction cache since its last write"},
        // Uncached stores: the data cache may hold the lines' older bytes until
        // they are invalidated there, by either operation.
        {"sim_entry_uncached_i_only", end_kind::fault,
         "line 0x80400000 written uncached while the data cache may hold an older copy"},
        {"sim_entry_uncached_inv_d", end_kind::kernel, ""},
        {"sim_entry_uncached_wb_d", end_kind::kernel, ""},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.fixture);
        board_result r = run_fixture(c.fixture, test_config());
        EXPECT_EQ(r.end, c.end) << r.reason;
        EXPECT_EQ(r.pc, 0x80060000u);
        EXPECT_TRUE(r.entry);
        if (c.end == end_kind::fault) {
            EXPECT_NE(r.reason.find("coherence fault at the kernel entry"), std::string::npos)
                << r.reason;
            EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        }
    }
}

TEST(KernelEntry, CacheOperationOnAnUncachedAddressIsAFault) {
    // The pass walks 0xa0400000.. instead of the lines' cached addresses; the
    // first operation stops the run.
    board_result r = run_fixture("sim_entry_kseg1_pass", test_config());
    EXPECT_EQ(r.end, end_kind::fault);
    EXPECT_NE(r.reason.find("cache operation 0x00000015"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("on 0xa0400000, not a KSEG0 (cached) address"), std::string::npos)
        << r.reason;
    EXPECT_FALSE(r.entry);
    board_simulator board(test_config(), testing::fixture_image("sim_entry_kseg1_pass"));
    EXPECT_EQ(testing::word_at(board.read_memory(r.pc, 4), 0), 0xbd150000u);  // cache 0x15, 0(t0)
}

TEST(KernelEntry, StatusMustShowKernelModeWithInterruptsOff) {
    struct status_case {
        std::uint32_t status;  // from the firmware; ends.S leaves it as it is
        end_kind end;
        const char* reason;
    };
    // IE bit 0, EXL bit 1, ERL bit 2, KSU bits 4..3. With EXL or ERL set the CPU
    // is in kernel mode with interrupts off whatever IE and KSU say. (KSU
    // non-zero with both clear cannot fetch from KSEG0 at all: an address error.)
    static constexpr status_case cases[] = {
        {0x00400004, end_kind::kernel, "jumped to the kernel entry"},  // reset value
        {0x00000000, end_kind::kernel, "jumped to the kernel entry"},
        {0x00000001, end_kind::fault, "kernel entered with interrupts enabled (Status 0x00000001)"},
        {0x0000ff01, end_kind::fault, "kernel entered with interrupts enabled (Status 0x0000ff01)"},
        {0x00000003, end_kind::kernel, "jumped to the kernel entry"},
        {0x00000005, end_kind::kernel, "jumped to the kernel entry"},
        {0x00000013, end_kind::kernel, "jumped to the kernel entry"},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.status);
        board_config config = test_config();
        config.status = c.status;
        config.arguments = {3, 0, 0, 0};
        board_result r = run_fixture("sim_ends", config);
        EXPECT_EQ(r.end, c.end) << r.reason;
        EXPECT_EQ(r.pc, 0x80060000u);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
}

}  // namespace
}  // namespace tervane::sim
