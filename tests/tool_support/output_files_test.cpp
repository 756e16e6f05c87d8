// Outputs that appear together or not at all: every new file in place, or every
// earlier one as it was, and no other name in the folder touched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/tool_support/folder_snapshot.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/scratch_folder.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {
namespace {

namespace fs = std::filesystem;

bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}

std::string contents(const fs::path& path) {
    const bytes data = read_file(path, {1u << 20, "1 MiB"});
    return std::string(data.begin(), data.end());
}

struct OutputFiles : ::testing::Test {
    scratch_folder folder{"tervane-outputs-test"};
    void SetUp() override {
        write_file(folder / "image.bin", text("old bin"));
        write_file(folder / "image.elf", text("old elf"));
        write_file(folder / "image.elf.part", text("someone's part file"));
    }
};

TEST_F(OutputFiles, CommitReplacesEveryFileAndLeavesNothingElse) {
    tool_test::folder_snapshot expected = tool_test::snapshot(folder.path());
    {
        output_files outputs;
        outputs.add(folder / "image.bin", text("new bin"));
        outputs.add(folder / "image.elf", text("new elf"));
        outputs.add(folder / "report", text("a new file"));
        outputs.commit();
    }
    EXPECT_EQ(contents(folder / "image.bin"), "new bin");
    EXPECT_EQ(contents(folder / "image.elf"), "new elf");
    EXPECT_EQ(contents(folder / "report"), "a new file");
    const tool_test::folder_snapshot after = tool_test::snapshot(folder.path());
    for (const char* name : {"image.bin", "image.elf", "report"})
        expected[name] = after.at(name);
    EXPECT_EQ(tool_test::differences(expected, after), "") << "no part file is left";
}

// The second target turns into a folder between writing and committing: the
// first, already swapped in, is swapped back.
TEST_F(OutputFiles, AFailedCommitPutsBackWhatItReplaced) {
    const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
    {
        output_files outputs;
        outputs.add(folder / "image.bin", text("new bin"));
        outputs.add(folder / "fresh.bin", text("new file"));
        outputs.add(folder / "image.elf", text("new elf"));
        fs::remove(folder / "image.elf");
        fs::create_directory(folder / "image.elf");
        try {
            outputs.commit();
            ADD_FAILURE() << "committed over a folder";
        } catch (const tool_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + (folder / "image.elf").string() + "': is a folder; an output must be a file");
        }
    }
    tool_test::folder_snapshot expected = before;
    expected["image.elf"] = "folder";
    EXPECT_EQ(tool_test::differences(expected, tool_test::snapshot(folder.path())), "");
    EXPECT_EQ(contents(folder / "image.bin"), "old bin");
    EXPECT_FALSE(fs::exists(folder / "fresh.bin")) << "a file the commit made is taken back";
}

TEST_F(OutputFiles, NothingCommittedLeavesNoPartFile) {
    const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
    {
        output_files outputs;
        outputs.add(folder / "image.bin", text("new bin"));
        EXPECT_THROW(outputs.add(folder / "missing" / "image.elf", text("new elf")), tool_error);
    }
    EXPECT_EQ(tool_test::differences(before, tool_test::snapshot(folder.path())), "");
}

TEST_F(OutputFiles, ALinkIsReplacedAndWhatItNamesIsKept) {
    fs::create_symlink("image.elf", folder / "link");
    write_file(folder / "link", text("through no link"));
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(contents(folder / "link"), "through no link");
    EXPECT_EQ(contents(folder / "image.elf"), "old elf");
}

TEST_F(OutputFiles, NewFilesGetTheUsualMode) {
    const mode_t mask = ::umask(022);
    write_file(folder / "fresh", text("x"));
    write_file(folder / "image.bin", text("x"));
    ::umask(mask);
    for (const char* name : {"fresh", "image.bin"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }
}

}  // namespace
}  // namespace tervane::tool
