// What a run leaves behind is removed when a signal ends it: a child process
// lays out what a packer's run would (a scratch folder with files, part files
// of two outputs beside an earlier one), then is signalled.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/tool_support/folder_snapshot.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/scratch_folder.h"
#include "tools/tool_support/signal_cleanup.h"

namespace tervane::tool {
namespace {

namespace fs = std::filesystem;

// In the child: never returns.
[[noreturn]] void run_then_signal(const fs::path& folder, int signal, bool held) {
    remove_on_signals();
    ::setenv("TMPDIR", folder.c_str(), 1);
    const scratch_folder scratch("scratch");
    write_file(scratch / "payload.bin", std::vector<std::uint8_t>(100, 1));
    static_cast<void>(scratch / "image.elf");  // named, not yet made
    output_files outputs;
    outputs.reserve(folder / "image.bin");
    outputs.reserve(folder / "image.elf");
    if (held) {
        // Held back, the signal ends the child only once the step is done.
        const signals_held step;
        ::raise(signal);
        write_file(folder / "after the step", {});
    }
    ::raise(signal);
    ::_exit(0);
}

// The test's own folder is made by hand: a scratch_folder would be on the
// list the child inherits, and removed by its handler too.
struct plain_folder {
    fs::path path;
    plain_folder() {
        std::string pattern = (fs::temp_directory_path() / "tervane-signal-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~plain_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(SignalCleanup, RemovesWhatTheRunMadeThenEndsByTheSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::to_string(signal) + (held ? " during a held step" : ""));
            const plain_folder folder;
            ASSERT_FALSE(folder.path.empty());
            write_file(folder.path / "image.bin", std::vector<std::uint8_t>{'o', 'l', 'd'});
            tool_test::folder_snapshot expected = tool_test::snapshot(folder.path);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                run_then_signal(folder.path, signal, held);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signal);
            if (held)
                expected["after the step"] = "file of 0 bytes: ";
            EXPECT_EQ(tool_test::differences(expected, tool_test::snapshot(folder.path)), "");
        }
    }
}

}  // namespace
}  // namespace tervane::tool
