// The measured figures and the report: the event log and its cache passes, Status
// and Config, the stack's use, the decoding marks, the console's escaping.
// Programs: tests/fixtures/sim/log.S, stack.S, decode_marks.S, uart.S.

#include <gtest/gtest.h>

#include "tests/sim/sim_test_support.h"
#include "tools/sim/sim_report.h"

namespace tervane::sim {
namespace {

using testing::run_fixture;
using testing::test_config;

TEST(Report, LogsEveryEventInOrderWithTheConsoleCount) {
    board_result r = run_fixture("sim_log", test_config());
    ASSERT_EQ(r.end, end_kind::halt) << r.reason;
    nlohmann::json report = report_json(r);

    // log.S: after 'a', four lines from 0x80100000, 0x15 then 0x10 on each;
    // after 'b', one 0x15 on the first of them.
    const nlohmann::json& passes = report.at("cache_passes");
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].at("first_line"), 0x80100000u);
    EXPECT_EQ(passes[0].at("last_line"), 0x80100060u);
    EXPECT_EQ(passes[0].at("count"), 4);
    EXPECT_EQ(passes[0].at("stride"), 32);
    EXPECT_EQ(passes[0].at("ops"), nlohmann::json({0x15, 0x10}));
    EXPECT_EQ(passes[0].at("console_bytes"), 1);
    EXPECT_EQ(passes[1].at("first_line"), 0x80100000u);
    EXPECT_EQ(passes[1].at("count"), 1);
    EXPECT_EQ(passes[1].at("ops"), nlohmann::json({0x15}));
    EXPECT_EQ(passes[1].at("console_bytes"), 2);

    ASSERT_EQ(report.at("syncs").size(), 1u);
    EXPECT_EQ(report.at("syncs")[0].at("console_bytes"), 1);
    ASSERT_EQ(report.at("ehbs").size(), 2u);
    EXPECT_EQ(report.at("ehbs")[0].at("console_bytes"), 0);
    EXPECT_EQ(report.at("ehbs")[1].at("console_bytes"), 2);
    ASSERT_EQ(report.at("cp0_writes").size(), 1u);
    EXPECT_EQ(report.at("cp0_writes")[0].at("register"), 12);

    std::vector<std::string> kinds;
    for (const nlohmann::json& e : report.at("events")) kinds.push_back(e.at("kind"));
    EXPECT_EQ(kinds, (std::vector<std::string>{"cp0_write", "ehb", "cache_pass", "sync",
                                               "cache_pass", "ehb"}));
    for (const char* field : {"end", "pc", "reason", "entry", "status", "config", "console",
                              "transmit_words", "line_status_reads", "instructions",
                              "decode_instructions", "stack_used"}) {
        EXPECT_TRUE(report.contains(field)) << field;
    }
}

TEST(Report, PassesSplitWhereTheStrideOrTheOperationsChange) {
    auto cache = [](std::uint32_t op, std::uint32_t address) {
        return board_event{board_event::kind::cache, 0, op, 0, address, 0};
    };
    const board_event sync{board_event::kind::sync, 0, 0, 0, 0, 0};
    // Lines 0x100, 0x120, 0x140 then a jump back to 0x100 (a new stride), then
    // 0x200 with another operation, then a sync that ends the run.
    std::vector<board_event> events = {cache(0x15, 0x100), cache(0x15, 0x124), cache(0x15, 0x140),
                                       cache(0x15, 0x100), cache(0x10, 0x200), sync,
                                       cache(0x10, 0x220)};
    std::vector<cache_pass> passes = group_cache_passes(events);
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_EQ(passes[0].first_line, 0x100u);
    EXPECT_EQ(passes[0].last_line, 0x140u);
    EXPECT_EQ(passes[0].lines, 3u);
    EXPECT_EQ(passes[0].stride, 32);
    EXPECT_EQ(passes[1].first_line, 0x100u);
    EXPECT_EQ(passes[1].lines, 1u);
    EXPECT_EQ(passes[2].first_line, 0x200u);
    EXPECT_EQ(passes[2].ops, std::vector<std::uint32_t>{0x10});
    EXPECT_EQ(passes[3].first_line, 0x220u);
}

TEST(Report, StatusAndConfigFromTheFirmwareAndTheLastWrite) {
    struct cp0_case {
        const char* name;
        std::optional<std::uint32_t> status;
        std::optional<std::uint32_t> k0;
        std::uint32_t expected_status;  // log.S writes back what it read
        std::uint32_t expected_k0;
    };
    // The 24Kc's reset Status has BEV and ERL set (0x00400004); its Config.K0 is 2.
    const cp0_case cases[] = {
        {"reset values", std::nullopt, std::nullopt, 0x00400004, 2},
        {"given Status", 0x10400004, std::nullopt, 0x10400004, 2},
        {"given K0", std::nullopt, 3, 0x00400004, 3},
    };
    for (const cp0_case& c : cases) {
        SCOPED_TRACE(c.name);
        board_config config = test_config();
        config.status = c.status;
        config.config_k0 = c.k0;
        board_result r = run_fixture("sim_log", config);
        EXPECT_EQ(r.status, c.expected_status);
        EXPECT_EQ(r.config & 7, c.expected_k0);
    }
}

TEST(Report, StackUseFromTheFillWhateverTheFill) {
    const std::uint32_t image_bytes =
        static_cast<std::uint32_t>(testing::fixture_image("sim_stack").size());
    const std::uint32_t top = ((0x81800000 + image_bytes + 31) & ~31u) + 32 + 8192;
    for (fill_kind fill : {fill_kind::pattern, fill_kind::zero, fill_kind::random}) {
        SCOPED_TRACE(static_cast<int>(fill));
        board_config config = test_config();
        config.fill = fill;
        config.fill_seed = 5;
        board_result r = run_fixture("sim_stack", config);
        EXPECT_EQ(r.stack_top, top);
        // stack.S stores 16 + 200 bytes below the initial stack pointer's top.
        EXPECT_EQ(r.stack_used, 216u);
    }
    board_result untouched = run_fixture("sim_uart", test_config());
    EXPECT_EQ(untouched.stack_used, 0u);
}

// The loader's texts around the decoding, given as the markers the way
// tervane-sim gives them.
board_config loader_marked_config() {
    board_config config = test_config();
    config.decode_markers = {"Decompressing kernel... ", "done!\n"};
    return config;
}

TEST(Report, DecodeInstructionsCountBetweenTheTwoMessages) {
    auto decode = [](std::uint32_t turns) {
        board_config config = loader_marked_config();
        config.arguments[1] = turns;
        board_result r = run_fixture("sim_decode_marks", config);
        EXPECT_EQ(r.console, "Decompressing kernel... done!\n\r");
        return r.decode_instructions;
    };
    std::optional<std::uint64_t> short_run = decode(1000);
    std::optional<std::uint64_t> long_run = decode(2000);
    ASSERT_TRUE(short_run && long_run);
    // Three instructions per turn; everything else is the same in both runs.
    EXPECT_EQ(*long_run - *short_run, 3000u);
    EXPECT_GT(*short_run, 3000u);
    EXPECT_FALSE(run_fixture("sim_uart", loader_marked_config()).decode_instructions);
    // The simulator itself knows no loader text: without markers nothing is counted.
    board_config unmarked = test_config();
    unmarked.arguments[1] = 1000;
    board_result r = run_fixture("sim_decode_marks", unmarked);
    EXPECT_EQ(r.console, "Decompressing kernel... done!\n\r");
    EXPECT_FALSE(r.decode_instructions);
}

TEST(Report, TransmitWordsWholeAndLineStatusReadsCounted) {
    // uart.S with the default busy port: one busy read out of reset, then per
    // store a ready read before it, a busy one and a ready one after it.
    nlohmann::json report = report_json(run_fixture("sim_uart", test_config()));
    EXPECT_EQ(report.at("transmit_words"),
              nlohmann::json({0x6fu, 0x6bu, 0x0au, 0xffffffe9u}));
    EXPECT_EQ(report.at("line_status_reads"), 1 + 4 * 3);
}

TEST(Report, ConsoleBytesAboveAsciiSurviveAsCodePoints) {
    EXPECT_EQ(console_as_text("ok\n\xe9\x80"), "ok\n\xc3\xa9\xc2\x80");
    board_result r = run_fixture("sim_uart", test_config());
    nlohmann::json report = report_json(r);
    EXPECT_EQ(report.at("console"), "ok\n\xc3\xa9");
    EXPECT_NO_THROW((void)report.dump());
}

}  // namespace
}  // namespace tervane::sim
