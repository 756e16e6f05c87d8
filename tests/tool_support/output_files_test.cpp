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

// An output that is a link is written through it: the file it names is
// replaced, in that file's folder, and the link stays, through a chain of
// links and relative ones too; a dangling link gets the file it names.
TEST_F(OutputFiles, ALinkIsWrittenThroughAndStays) {
    fs::create_directory(folder / "sub");
    fs::create_symlink("image.elf", folder / "link");
    fs::create_symlink("../link", folder / "sub" / "chain");
    fs::create_symlink("sub/fresh", folder / "dangling");
    write_file(folder / "sub" / "chain", text("through two links"));
    write_file(folder / "dangling", text("a new file"));
    EXPECT_EQ(fs::read_symlink(folder / "link"), "image.elf");
    EXPECT_EQ(fs::read_symlink(folder / "sub" / "chain"), "../link");
    EXPECT_EQ(fs::read_symlink(folder / "dangling"), "sub/fresh");
    EXPECT_EQ(contents(folder / "image.elf"), "through two links");
    EXPECT_EQ(contents(folder / "sub" / "fresh"), "a new file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "sub" / "fresh")));
}

// A part file is made when its output is reserved, before anything is
// written, and goes with the object when nothing is committed.
TEST_F(OutputFiles, AReservedPartIsMadeAtOnceAndRemovedIfUnused) {
    const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
    {
        output_files outputs;
        EXPECT_EQ(outputs.reserve(folder / "image.bin"), folder / "image.bin");
        const tool_test::folder_snapshot reserved = tool_test::snapshot(folder.path());
        ASSERT_EQ(reserved.size(), before.size() + 1);
        const std::string part = tool_test::differences(before, reserved);
        EXPECT_EQ(part.rfind("image.bin.part-", 0), 0u) << part;
        EXPECT_THROW(outputs.reserve(folder / "missing" / "image.elf"), tool_error);
    }
    EXPECT_EQ(tool_test::differences(before, tool_test::snapshot(folder.path())), "");
}

// The part file of a name near the longest is cut short to fit; a path too
// long for any part file is refused when reserved.
TEST_F(OutputFiles, EveryValidNameHasAPartFile) {
    const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
    for (const std::size_t length : {243u, 244u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'r');
        write_file(folder / name, text("new"));
        EXPECT_EQ(contents(folder / name), "new");
        fs::remove(folder / name);
    }
    EXPECT_EQ(tool_test::differences(before, tool_test::snapshot(folder.path())), "") << "no part file is left";

    // Folders of 200 characters until the path is one short of PATH_MAX
    // (4096 with its NUL): the name fits, a part file beside it does not.
    fs::path deep = folder.path();
    while (deep.string().size() + 201 < 4095 - 20)
        deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const fs::path target = deep / std::string(4094 - deep.string().size() - 1, 'f');
    ASSERT_EQ(target.string().size(), 4094u);
    output_files outputs;
    try {
        outputs.reserve(target);
        ADD_FAILURE() << "reserved";
    } catch (const tool_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot make its part file"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
    }
}

// The way without renameat2's flags, as on NFS or CIFS: the same swaps, no
// other name left.
TEST_F(OutputFiles, SwapsWithoutRenameFlagsAsWithThem) {
    for (const bool flags : {true, false}) {
        SCOPED_TRACE(flags ? "renameat2" : "links and renames");
        write_file(folder / "a", text("new"));
        write_file(folder / "b", text("old"));
        const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
        EXPECT_EQ(swap_names(folder / "a", folder / "b", swap_step::exchange, flags), 0);
        EXPECT_EQ(contents(folder / "a"), "old");
        EXPECT_EQ(contents(folder / "b"), "new");
        EXPECT_EQ(swap_names(folder / "a", folder / "c", swap_step::no_replace, flags), 0);
        EXPECT_FALSE(fs::exists(folder / "a"));
        EXPECT_EQ(contents(folder / "c"), "old");
        EXPECT_EQ(swap_names(folder / "c", folder / "b", swap_step::no_replace, flags), EEXIST);
        EXPECT_EQ(contents(folder / "b"), "new");
        EXPECT_EQ(contents(folder / "c"), "old");
        EXPECT_EQ(swap_names(folder / "none", folder / "b", swap_step::exchange, flags), ENOENT);
        EXPECT_EQ(contents(folder / "b"), "new");
        tool_test::folder_snapshot expected = before;
        expected.erase("a");
        expected["b"] = before.at("a");
        expected["c"] = before.at("b");
        EXPECT_EQ(tool_test::differences(expected, tool_test::snapshot(folder.path())), "");
        fs::remove(folder / "b");
        fs::remove(folder / "c");
    }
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
