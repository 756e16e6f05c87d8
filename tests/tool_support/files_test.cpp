// Capped reading, and the checks on output paths: by identity, not spelling.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/tool_support/endless_pipe.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/scratch_folder.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {
namespace {

namespace fs = std::filesystem;

// The number is the largest size taken, and the text ends the refusal as "larger than ten bytes".
// The tests below compare whole messages, so a change to these words changes the expected strings
// too.
const size_limit ten{10, "ten bytes"};
const size_limit twenty{20, "twenty bytes for an ELF"};

// Gives the message of the tool_error that the action throws, or "(taken)" when it returns
// normally, so a missing refusal shows up as a plain mismatch of two strings. An exception that is
// not a tool_error passes through and fails the test.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const tool_error& e) {
        return e.what();
    }
    return "(taken)";
}

TEST(ReadFile, TakesAFileUpToItsLimitAndNoMore) {
    const scratch_folder folder("tervane-files-test");
    // Ten and eleven bytes lie on the two sides of the limit: a size equal to it is taken, and one
    // byte more is refused.
    write_file(folder / "ten", bytes(10, 7));
    write_file(folder / "eleven", bytes(11, 7));
    write_file(folder / "empty", {});
    EXPECT_EQ(read_file(folder / "ten", ten), bytes(10, 7));
    EXPECT_EQ(read_file(folder / "empty", ten), bytes{});
    EXPECT_EQ(refusal([&] { read_file(folder / "eleven", ten); }), "'" + (folder / "eleven").string() +
                                                                         "': larger than ten bytes");
}

TEST(ReadFile, NamesTheFileAndTheSystemsReason) {
    const scratch_folder folder("tervane-files-test");
    EXPECT_EQ(refusal([&] { read_file(folder / "none", ten); }),
              "'" + (folder / "none").string() + "': cannot open: No such file or directory");
    // Linux lets a folder be opened for reading and fails only the read itself, so the message
    // says "cannot read" here and "cannot open" above.
    EXPECT_EQ(refusal([&] { read_file(folder.path(), ten); }),
              "'" + folder.path().string() + "': cannot read: Is a directory");
}

// Inputs without an end are read one byte past the limit, then refused.
TEST(ReadFile, StopsAtTheLimitOnInputsWithoutAnEnd) {
    const scratch_folder folder("tervane-files-test");
    // A device reports no useful size beforehand, so the limit of 1,048,576 bytes has to be kept
    // by counting what is read.
    EXPECT_EQ(refusal([&] { read_file("/dev/zero", {1u << 20, "1 MiB"}); }), "'/dev/zero': larger than 1 MiB");
    // Declared after the folder, so it is destroyed first, while the folder that holds its name
    // still exists.
    const tool_test::endless_pipe pipe(folder / "pipe");
    EXPECT_EQ(refusal([&] { read_file(pipe.path(), {1u << 20, "1 MiB"}); }),
              "'" + pipe.path().string() + "': larger than 1 MiB");
}

// A named pipe that no one writes ends at once: empty, not a hang.
TEST(ReadFile, ReadsANamedPipeWithoutAWriterAsEmpty) {
    const scratch_folder folder("tervane-files-test");
    // A plain blocking open for reading would wait here for a writer, and the test would never
    // end.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_file(folder / "fifo", ten), bytes{});
}

TEST(ReadFile, ChoosesTheElfLimitByTheFirstBytes) {
    const scratch_folder folder("tervane-files-test");
    // Fifteen bytes are over ten and under twenty, so whether the file is taken tells which of the
    // two limits was applied.
    bytes elf(15, 0);
    elf[0] = 0x7f, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
    write_file(folder / "elf", elf);
    write_file(folder / "raw", bytes(15, 0));
    // Shorter than the four-byte ELF mark: the choice must cope with a file that ends before the
    // mark could be complete.
    write_file(folder / "short", bytes(3, 0x7f));
    EXPECT_EQ(read_file(folder / "elf", ten, twenty), elf);
    EXPECT_EQ(refusal([&] { read_file(folder / "raw", ten, twenty); }),
              "'" + (folder / "raw").string() + "': larger than ten bytes");
    EXPECT_EQ(read_file(folder / "short", ten, twenty), bytes(3, 0x7f));
    // resize keeps the four mark bytes and appends zeros. The file still counts as an ELF and is
    // now one byte over the larger limit.
    elf.resize(21);
    write_file(folder / "elf", elf);
    EXPECT_EQ(refusal([&] { read_file(folder / "elf", ten, twenty); }),
              "'" + (folder / "elf").string() + "': larger than twenty bytes for an ELF");
}

TEST(SameFile, ComparesByDeviceAndInode) {
    const scratch_folder folder("tervane-files-test");
    write_file(folder / "a", bytes{1});
    write_file(folder / "b", bytes{1});
    fs::create_hard_link(folder / "a", folder / "hard");
    // The text of a relative link is resolved from the folder that holds the link, so "a" is
    // enough.
    fs::create_symlink("a", folder / "soft");
    fs::create_directory(folder / "sub");
    EXPECT_TRUE(same_file(folder / "a", folder / "hard"));
    EXPECT_TRUE(same_file(folder / "a", folder / "soft"));
    EXPECT_TRUE(same_file(folder / "a", folder / "sub" / ".." / "a"));
    EXPECT_FALSE(same_file(folder / "a", folder / "b")) << "same contents, another file";
    EXPECT_FALSE(same_file(folder / "a", folder / "none"));
    // A missing file has no device and inode to compare, so even one path given twice is not the
    // same file. same_output, below, also answers for names that do not exist yet.
    EXPECT_FALSE(same_file(folder / "none", folder / "none")) << "no file at all";

    // Neither name exists, so the answer rests on the folder's identity and the last part of the
    // path. "sub/.." leads back to the same folder, though the two texts differ.
    EXPECT_TRUE(same_output(folder / "new", folder / "sub" / ".." / "new")) << "one name in one folder";
    EXPECT_FALSE(same_output(folder / "new", folder / "sub" / "new"));
    EXPECT_FALSE(same_output(folder / "new", folder / "a"));
    EXPECT_TRUE(same_output(folder / "soft", folder / "hard"));
}

TEST(OutputPaths, RefuseATextThatCannotNameAFile) {
    EXPECT_THROW(check_output_text("", "a file"), command_line_error);
    EXPECT_THROW(check_output_text("out/", "a file"), command_line_error);
    EXPECT_NO_THROW(check_output_text("out/image", "a file"));
    // The EXPECT_THROW on the same text above already demands the exception; this block compares
    // its message, which ends with the caller's own words for what is accepted.
    try {
        check_output_text("out/", "a PREFIX");
    } catch (const command_line_error& e) {
        EXPECT_STREQ(e.what(), "'out/' ends in a folder separator; accepted: a PREFIX");
    }
}

TEST(OutputPaths, RefuseAPlaceWhereNoFileCanBeWritten) {
    const scratch_folder folder("tervane-files-test");
    write_file(folder / "file", bytes{1});
    fs::create_directory(folder / "sub");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_NO_THROW(check_output_place(folder / "new"));
    EXPECT_NO_THROW(check_output_place(folder / "file"));
    const std::string at = folder.path().string();
    EXPECT_EQ(refusal([&] { check_output_place(folder / "missing" / "new"); }),
              "'" + at + "/missing/new': cannot use its folder '" + at + "/missing': No such file or directory");
    EXPECT_EQ(refusal([&] { check_output_place(folder / "file" / "new"); }),
              "'" + at + "/file/new': '" + at + "/file' is not a folder");
    EXPECT_EQ(refusal([&] { check_output_place(folder / "sub"); }),
              "'" + at + "/sub': is a folder; an output must be a file");
    EXPECT_EQ(refusal([&] { check_output_place(folder / "pipe"); }),
              "'" + at + "/pipe': is not a regular file; an output replaces it with one");
    // Linux file systems commonly allow 255 bytes in a name. With 256 the lookup fails for a
    // reason other than "no such file", so the path must not pass as a new output.
    EXPECT_EQ(refusal([&] { check_output_place(folder / std::string(256, 'n')); }),
              "'" + at + "/" + std::string(256, 'n') + "': cannot use it: File name too long");
}

// An output is checked where its links lead, and the refusal names both.
TEST(OutputPaths, FollowLinksToWhatTheyName) {
    const scratch_folder folder("tervane-files-test");
    const std::string at = folder.path().string();
    write_file(folder / "file", bytes{1});
    fs::create_directory(folder / "sub");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink("file", folder / "to-file");
    // This link is absolute and leads to a relative one, so "chain" takes two steps to reach
    // "file": sub/chain, then to-file, then file.
    fs::create_symlink(at + "/to-file", folder / "sub" / "chain");
    fs::create_symlink("sub/new", folder / "dangling");
    fs::create_symlink("sub", folder / "to-sub");
    fs::create_symlink("pipe", folder / "to-pipe");
    fs::create_symlink("missing/new", folder / "to-missing");
    // A link to itself never reaches a target, so its refusal below names the link alone, without
    // "(a link to ...)".
    fs::create_symlink("loop", folder / "loop");
    // The path returned is the one to write to: the path itself when it is no link, otherwise what
    // the last link names.
    EXPECT_EQ(check_output_place(folder / "file"), folder / "file");
    EXPECT_EQ(check_output_place(folder / "to-file"), folder / "file");
    EXPECT_EQ(check_output_place(folder / "sub" / "chain"), folder / "file");
    EXPECT_EQ(check_output_place(folder / "dangling"), folder / "sub/new") << "a dangling link names a new file";
    EXPECT_EQ(refusal([&] { check_output_place(folder / "to-sub"); }),
              "'" + at + "/to-sub' (a link to '" + at + "/sub'): is a folder; an output must be a file");
    EXPECT_EQ(refusal([&] { check_output_place(folder / "to-pipe"); }),
              "'" + at + "/to-pipe' (a link to '" + at + "/pipe'): is not a regular file; an output replaces it "
              "with one");
    EXPECT_EQ(refusal([&] { check_output_place(folder / "to-missing"); }),
              "'" + at + "/to-missing' (a link to '" + at + "/missing/new'): cannot use its folder '" + at +
                  "/missing': No such file or directory");
    EXPECT_EQ(refusal([&] { check_output_place(folder / "loop"); }),
              "'" + at + "/loop': cannot use it: Too many levels of symbolic links");
}

// The links of /proc/self/fd name a pipe, or a file since removed, by a text
// that is no path to it: nothing can be written through them by name.
TEST(OutputPaths, RefuseALinkWhoseFileHasNoName) {
    const scratch_folder folder("tervane-files-test");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    write_file(folder / "gone", bytes{1});
    // The open descriptor keeps the file alive after its name is removed, so its link in
    // /proc/self/fd still exists but no longer gives a usable path.
    const int gone = ::open((folder / "gone").c_str(), O_RDONLY);
    ASSERT_GE(gone, 0);
    fs::remove(folder / "gone");
    for (const int fd : {ends[1], gone}) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        SCOPED_TRACE(link);
        // Only a fragment is compared, because the text of such a link varies: for a pipe it holds
        // an inode number.
        EXPECT_NE(refusal([&] { output_target(link); }).find("', which names no file that can be replaced"),
                  std::string::npos);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(gone);
}

// The scratch folder goes under $TMPDIR, and a TMPDIR that is no folder is
// named in the refusal.
TEST(ScratchFolder, GoesUnderTmpdirAndNamesOneMissing) {
    const scratch_folder outer("tervane-files-test");
    const char* before = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the text getenv returned. From here on the
    // pointer only tells whether the variable was set at all.
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", outer.path().c_str(), 1);
    // Declared outside the block so that the path can still be checked once the scratch folder is
    // destroyed.
    fs::path inner;
    {
        const scratch_folder folder("inner");
        inner = folder.path();
        EXPECT_EQ(inner.parent_path(), outer.path());
        write_file(folder / "file", bytes{1});
    }
    EXPECT_FALSE(fs::exists(inner)) << "removed with what it held";
    ::setenv("TMPDIR", (outer / "missing").c_str(), 1);
    // The temporary's constructor is what must throw: its parent folder does not exist.
    EXPECT_EQ(refusal([] { scratch_folder("inner"); }),
              "cannot make a scratch folder in TMPDIR '" + (outer / "missing").string() +
                  "': No such file or directory");
    // Later tests in this process make scratch folders too and would fail under the missing path.
    // A variable that was unset is removed again, not left set to an empty text.
    if (before)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tervane::tool
