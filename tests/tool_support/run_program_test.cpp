// Running a program: both streams captured, the status as the program ended.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tools/tool_support/output_files.h"
#include "tools/tool_support/run_program.h"
#include "tools/tool_support/scratch_folder.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {
namespace {

program_run shell(const std::string& script, const run_options& options = {}) {
    return run_program({"sh", "-c", script}, options);
}

TEST(RunProgram, CapturesEachStreamAndTheExitStatus) {
    const program_run run = shell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "out");
    EXPECT_EQ(run.errors, "err");

    const program_run merged = shell("printf a; printf b >&2; printf c", {.merge_errors = true});
    EXPECT_EQ(merged.output, "abc");
    EXPECT_EQ(merged.errors, "");
}

TEST(RunProgram, PassesArgumentsAsTheyAre) {
    const program_run run = run_program({"printf", "%s|", "two words", "$HOME", "*", ""});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "two words|$HOME|*||");
}

// Far more than a pipe holds, on both streams at once.
TEST(RunProgram, ReadsBothStreamsTogether) {
    const program_run run = shell("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.size(), 3000000u);
    EXPECT_EQ(run.errors.size(), 2000000u);
}

TEST(RunProgram, GivesStandardInputFromAFile) {
    const scratch_folder folder("tervane-run-test");
    write_file(folder / "in", std::vector<std::uint8_t>{'h', 'i'});
    EXPECT_EQ(run_program({"cat"}, {.input = folder / "in"}).output, "hi");
    EXPECT_EQ(run_program({"cat"}).output, "") << "/dev/null by default";
}

// Standard output closed, or a descriptor of the caller's (here a pipe whose
// reader is gone), instead of the capture; the process id as soon as it runs.
TEST(RunProgram, GivesStandardOutputClosedOrAsADescriptor) {
    const program_run closed = shell("echo x || echo failed >&2", {.output = closed_output});
    EXPECT_EQ(closed.output, "");
    EXPECT_NE(closed.errors.find("failed"), std::string::npos) << closed.errors;

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int pid = 0;
    const program_run piped = shell("echo through", {.output = ends[1], .started = [&](int id) { pid = id; }});
    ::close(ends[1]);
    char text[16] = {};
    EXPECT_EQ(::read(ends[0], text, sizeof text), 8);
    EXPECT_STREQ(text, "through\n");
    ::close(ends[0]);
    EXPECT_EQ(piped.output, "");
    EXPECT_GT(pid, 0);
}

TEST(RunProgram, TellsAnEndBySignal) {
    EXPECT_EQ(shell("kill -KILL $$").status, 128 + 9);
}

TEST(RunProgram, RefusesAProgramThatCannotStart) {
    try {
        run_program({"/no/such/program"});
        ADD_FAILURE() << "started";
    } catch (const tool_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot run /no/such/program: No such file or directory");
    }
}

}  // namespace
}  // namespace tervane::tool
