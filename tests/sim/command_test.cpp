// tervane-sim as a command: exit statuses, console on standard output, the
// summary on standard error, --strip-cr, --report and --dump.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include "tests/sim/sim_test_support.h"
#include "tools/sim/sim_report.h"

namespace tervane::sim {
namespace {

namespace fs = std::filesystem;

struct command_run {
    int status;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Command : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("tervane-sim-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    command_run run(const std::string& arguments) {
        std::string command = std::string(TERVANE_SIM_PATH) + " --max-instructions 1000000 " +
                              arguments + " >" + (folder_ / "out").string() + " 2>" +
                              (folder_ / "err").string();
        int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(folder_ / "out"),
                read_file(folder_ / "err")};
    }

    fs::path folder_;
};

TEST_F(Command, ExitStatusTellsTheEnd) {
    struct status_case {
        const char* arguments;
        int status;
        const char* summary;
    };
    const std::string ends = testing::fixture_path("sim_ends");
    const status_case cases[] = {
        {"--args 3,1,2,3", 0, "tervane-sim: kernel at 0x80060000"},
        {"--args 0,1,2,3", 1, "tervane-sim: halt at"},
        {"--args 1,1,2,3", 2, "tervane-sim: fault at"},
        {"--args 2,1,2,3", 3, "tervane-sim: budget at"},
        {"--args 1,2,3", 4, "--args takes four words"},
        {"--load-address 0x80060002", 4, "word-aligned"},
        {"--bogus", 4, "unknown option --bogus"},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.arguments);
        command_run r = run(std::string(c.arguments) + " " + ends);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
    }
    EXPECT_EQ(run("no-such-image.bin").status, 4);
}

TEST_F(Command, PortIsBusyUnlessToldOtherwise) {
    // uart.S built UNPOLLED stores without reading the line status.
    const std::string unpolled = testing::fixture_path("sim_uart_unpolled");
    command_run by_default = run(unpolled);
    EXPECT_EQ(by_default.status, 2);
    EXPECT_NE(by_default.err.find("still full"), std::string::npos) << by_default.err;
    command_run ready = run("--uart-busy 0 " + unpolled);
    EXPECT_EQ(ready.status, 1);
    EXPECT_EQ(ready.out, "abc");
}

TEST_F(Command, ConsoleRawOnStandardOutputOrWithoutCarriageReturns) {
    const std::string kernel = testing::fixture_path("demo_kernel");
    const std::string line =
        "Hello from the demo kernel: a0=00000001 a1=00000002 a2=fffffffe a3=80000000\n";
    command_run raw = run("--args 1,2,0xfffffffe,0x80000000 " + kernel);
    EXPECT_EQ(raw.out, line + "\r");
    command_run stripped = run("--strip-cr --args 1,2,0xfffffffe,0x80000000 " + kernel);
    EXPECT_EQ(stripped.out, line);
    // One summary line.
    EXPECT_EQ(std::count(raw.err.begin(), raw.err.end(), '\n'), 1);
}

TEST_F(Command, ReportAndDumpFiles) {
    const fs::path report = folder_ / "report.json";
    const fs::path dump = folder_ / "dump.bin";
    command_run r = run("--report " + report.string() + " --dump 0xa0100000:12:" + dump.string() +
                        " " + testing::fixture_path("sim_alias"));
    EXPECT_EQ(r.status, 1);
    nlohmann::json json = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(json.at("end"), "halt");
    // alias.S: eleven instructions, then `b .` and its delay slot once, in the
    // same block, before the self-branch starts a block of its own.
    EXPECT_EQ(json.at("instructions"), 13);
    EXPECT_TRUE(json.at("entry").is_null());
    EXPECT_EQ(read_file(dump), std::string("\x11\x22\x33\x44\x11\x22\x33\x45\x11\x22\x33\x45", 12));
}

}  // namespace
}  // namespace tervane::sim
