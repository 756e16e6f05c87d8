// The UART model: every transmit store captured with its 32 bits, the line
// status models, and the accesses the port refuses.
// Programs: tests/fixtures/sim/uart.S and port_misuse.S.

#include <gtest/gtest.h>

#include "tests/sim/sim_test_support.h"

namespace tervane::sim {
namespace {

using testing::run_fixture;
using testing::test_config;

// uart.S sends 'o', 'k', LF and the sign-widened byte 0xe9, polling before and
// after each store.
const std::vector<std::uint32_t> uart_words = {0x6f, 0x6b, 0x0a, 0xffffffe9};

TEST(Port, CapturesEveryStoreWithAllItsBits) {
    board_config config = test_config();
    config.uart_busy_reads = 0;
    board_result r = run_fixture("sim_uart", config);
    EXPECT_EQ(r.end, end_kind::halt);
    EXPECT_EQ(r.transmit_words, uart_words);
    EXPECT_EQ(r.console, std::string("ok\n\xe9"));
    // Always ready: one read before and one after each of the four stores.
    EXPECT_EQ(r.line_status_reads, 8u);
}

TEST(Port, BusyModelHoldsTheStatusBitClearAfterEachStore) {
    for (std::uint32_t busy : {1u, 3u, 10u}) {
        SCOPED_TRACE(busy);
        board_config config = test_config();
        config.uart_busy_reads = busy;
        board_result r = run_fixture("sim_uart", config);
        EXPECT_EQ(r.end, end_kind::halt);
        EXPECT_EQ(r.transmit_words, uart_words);
        // Out of reset, `busy` clear reads before the first store; per store, one
        // ready read before it, `busy` clear reads after it, one ready read.
        EXPECT_EQ(r.line_status_reads, busy + 4 * (busy + 2));
    }
}

TEST(Port, RandomBusyModelRepeatsForOneSeed) {
    board_config config = test_config();
    config.uart_busy_seed = 7;
    board_result first = run_fixture("sim_uart", config);
    board_result again = run_fixture("sim_uart", config);
    config.uart_busy_seed = 8;
    board_result other = run_fixture("sim_uart", config);
    EXPECT_EQ(first.transmit_words, uart_words);
    EXPECT_EQ(first.line_status_reads, again.line_status_reads);
    EXPECT_GE(first.line_status_reads, 8u);
    EXPECT_LE(first.line_status_reads, random_busy_longest + 4 * (random_busy_longest + 2));
    EXPECT_EQ(other.transmit_words, uart_words);
    EXPECT_NE(first.line_status_reads, other.line_status_reads);
}

TEST(Port, StoreWithoutPollingFaultsWhileTheRegisterIsFull) {
    // The port is busy out of reset and after each store, by default for one
    // read: a loader that skips the poll before its first store, or after a
    // store, fails without being told to expect a slow port.
    struct polling_case {
        const char* fixture;
        std::optional<std::uint32_t> busy;  // none: the default
        end_kind end;
        const char* console;
        std::uint32_t pc;  // of the faulting store
    };
    // unpolled: lui, li, sw 'a' (0x80060008), li, sw 'b' (0x80060010), ...
    // polled_once: lui, a four-instruction poll, li, sw 'a', li, sw 'b' (0x80060020).
    static const polling_case cases[] = {
        {"sim_uart_unpolled", 0u, end_kind::halt, "abc", 0},
        {"sim_uart_unpolled", std::nullopt, end_kind::fault, "", 0x80060008},
        {"sim_uart_unpolled", 3u, end_kind::fault, "", 0x80060008},
        {"sim_uart_polled_once", std::nullopt, end_kind::fault, "a", 0x80060020},
        {"sim_uart_polled_once", 3u, end_kind::fault, "a", 0x80060020},
        {"sim_uart_polled_once", 0u, end_kind::halt, "abc", 0},
    };
    EXPECT_EQ(board_config{}.uart_busy_reads, 1u);
    for (const polling_case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " busy " +
                     (c.busy ? std::to_string(*c.busy) : std::string("default")));
        board_config config = test_config();
        if (c.busy) config.uart_busy_reads = *c.busy;
        board_result r = run_fixture(c.fixture, config);
        EXPECT_EQ(r.end, c.end) << r.reason;
        EXPECT_EQ(r.console, c.console);
        if (c.end == end_kind::fault) {
            EXPECT_EQ(r.pc, c.pc);
            EXPECT_NE(r.reason.find("still full"), std::string::npos) << r.reason;
        }
    }
}

TEST(Port, RefusesEveryOtherAccess) {
    struct refused {
        const char* fixture;
        const char* reason;
    };
    static constexpr refused cases[] = {
        {"sim_port_byte_store", "store of a width other than 32 bits (1 bytes at 0xb8020003)"},
        {"sim_port_other_register", "load from a register other than the line status (4 bytes at 0xb8020004)"},
        {"sim_port_halfword_load", "load of a width other than 32 bits (2 bytes at 0xb8020016)"},
        // The port's KSEG0 alias reaches it in the emulator, not on the board.
        {"sim_port_kseg0_store", "store through KSEG0, the cached window (4 bytes at 0x98020000)"},
        {"sim_port_kseg0_load", "load through KSEG0, the cached window (4 bytes at 0x98020014)"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.fixture);
        board_result r = run_fixture(c.fixture, test_config());
        EXPECT_EQ(r.end, end_kind::fault);
        // lui, li, then the access.
        EXPECT_EQ(r.pc, 0x80060008u);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_TRUE(r.transmit_words.empty());
    }
}

}  // namespace
}  // namespace tervane::sim
