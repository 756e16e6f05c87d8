// tervane-sim's refusals, one command line a row: each must end with exit
// status 4 before anything runs: no console byte on standard output, one line
// on standard error naming what is wrong, and the folder exactly as it was,
// earlier report and dump files included.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sim/sim_test_support.h"
#include "tests/tool_support/folder_snapshot.h"
#include "tests/tool_support/refusal_setting.h"
#include "tests/tool_support/special_runs.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/run_program.h"
#include "tools/tool_support/scratch_folder.h"

namespace tervane::sim {
namespace {

namespace fs = std::filesystem;

tool::bytes text_bytes(const std::string& text) {
    return tool::bytes(text.begin(), text.end());
}

// Takes the path fixture_path gives for the name and swaps its extension, so one fixture name
// yields both the raw image (".bin") and the ELF (".elf"). The extension is passed with its dot.
tool::bytes fixture_file(const std::string& name, const char* extension) {
    fs::path path = testing::fixture_path(name);
    path.replace_extension(extension);
    // The read is capped at 1 MiB; the limit is given twice, as a number and as the words for it.
    return tool::read_file(path, {1u << 20, "1 MiB"});
}

// Builds the folder the rows refer to as {d}. The function returns void because ASSERT_EQ needs
// that; a failed mkfifo leaves only this function, so the links after it are then not made while
// the calling test goes on. A file added here becomes part of the state every row compares
// against.
void lay_out(const fs::path& folder) {
    tool::write_file(folder / "ends.bin", fixture_file("sim_ends", ".bin"));
    tool::write_file(folder / "ends.elf", fixture_file("sim_ends", ".elf"));
    // Unlike a missing file, this one opens without error, so the refusal has to come from its
    // length of zero.
    tool::write_file(folder / "empty.bin", {});
    tool::write_file(folder / "report.json", text_bytes("an earlier report"));
    tool::write_file(folder / "dump.bin", text_bytes("an earlier dump"));
    // An output's part file must never take this name over: the run that succeeds, further down,
    // expects these bytes unchanged.
    tool::write_file(folder / "dump.bin.part", text_bytes("someone else's part file"));
    // The link targets here are relative, so they resolve against the folder that holds the link
    // and work wherever the folder is made.
    fs::create_symlink("ends.bin", folder / "link.json");
    fs::create_directory(folder / "sub");
    // Nobody ever opens this pipe for writing. A simulator that opened it in the ordinary blocking
    // way would wait for ever instead of refusing it, so the row that names it also tests that the
    // tool does not hang.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", folder / "to-pipe.json");
    fs::create_symlink("sub", folder / "to-sub.json");
    // "shared" is never created, so both twins dangle. With no existing file to compare, the clash
    // between report and dump can only be found by following each link to the name it points to.
    fs::create_symlink("shared", folder / "twin-a");
    fs::create_symlink("shared", folder / "twin-b");
}

// One row of the table below. The name is free text, since it is only shown in the trace of a
// failure, and the message may hold {d} or {pipe} just as the arguments may.
struct refusal {
    const char* name;
    std::vector<std::string> arguments;  // {d}: the folder; {pipe}: an endless pipe
    const char* message;                 // a fragment of the one line
};

// Several values sit right at an edge. 0x100000000020M is (2^44 + 32) * 2^20 = 2^64 + 32 MiB,
// which would wrap in 64 bits to an acceptable 32 MiB. 0x83fffff0 + 32 is 0x84000010, 16 bytes
// past the end of 64 MiB at 0x84000000. 0x80000ff0 leaves 16 bytes of a 4 KiB RAM. Names of 256
// characters are one more than the 255 bytes Linux file systems commonly allow. The rows building
// them with std::string keep the table from being constexpr.
const refusal refusals[] = {
    // Numbers.
    {"512 MiB of RAM", {"--ram-size", "512M", "{d}/ends.bin"},
     "--ram-size '512M' is out of range; accepted: a size from 4 KiB to 256 MiB"},
    {"octal RAM size", {"--ram-size", "064M", "{d}/ends.bin"}, "--ram-size '064M' has a leading zero"},
    {"wrap-around RAM size", {"--ram-size", "0x100000000020M", "{d}/ends.bin"},
     "--ram-size '0x100000000020M' is too large"},
    {"lower-case suffix", {"--ram-size", "64m", "{d}/ends.bin"}, "--ram-size '64m' has an unknown suffix 'm'"},
    {"RAM not in whole pages", {"--ram-size", "5000", "{d}/ends.bin"}, "is not a whole number of 4 KiB pages"},
    {"a space before the budget", {"--max-instructions", " -1", "{d}/ends.bin"},
     "--max-instructions ' -1' has white space"},
    {"a negative budget", {"--max-instructions", "-1", "{d}/ends.bin"}, "--max-instructions '-1' has a sign"},
    {"a budget past 2^64", {"--max-instructions", "18446744073709551616", "{d}/ends.bin"},
     "--max-instructions '18446744073709551616' is too large"},
    {"octal Config.K0", {"--config-k0", "07", "{d}/ends.bin"}, "--config-k0 '07' has a leading zero"},
    {"Config.K0 8", {"--config-k0", "8", "{d}/ends.bin"}, "--config-k0 '8' is out of range"},
    {"load address not word-aligned", {"--load-address", "0x80060002", "{d}/ends.bin"},
     "--load-address '0x80060002' is not word-aligned"},
    {"load address in KSEG1", {"--load-address", "0xa0060000", "{d}/ends.bin"},
     "--load-address '0xa0060000' is out of range"},
    {"three boot arguments", {"--args", "1,2,3", "{d}/ends.bin"}, "--args takes four words A0,A1,A2,A3, not '1,2,3'"},
    {"an octal boot argument", {"--args", "1,2,3,010", "{d}/ends.bin"}, "--args '010' has a leading zero"},
    {"a signed A3", {"--args", "1,2,3,-4", "{d}/ends.bin"}, "--args '-4' has a sign (A3 of '1,2,3,-4')"},
    {"unknown fill", {"--fill", "ones", "{d}/ends.bin"}, "--fill 'ones' is not a fill"},
    {"a seed that is no number", {"--uart-busy", "random:x", "{d}/ends.bin"}, "--uart-busy 'random:x': SEED 'x'"},
    {"a busy count that is no number", {"--uart-busy", "q", "{d}/ends.bin"},
     "--uart-busy 'q' is not a number; accepted: a decimal or 0x hexadecimal number from 0 to 0xffffffff, or "
     "random:SEED with SEED 0 to 0xffffffff"},
    {"load address in KSEG1, what is accepted", {"--load-address", "0xa0060000", "{d}/ends.bin"},
     "accepted: a word-aligned KSEG0 address from 0x80000000 to 0x9ffffffc"},
    // The line's shape.
    {"--ram-size twice", {"--ram-size", "4M", "--ram-size", "8M", "{d}/ends.bin"},
     "--ram-size is given twice ('4M', then '8M'); give it once"},
    {"unknown option", {"--bogus", "{d}/ends.bin"}, "unknown option --bogus"},
    {"a value missing", {"{d}/ends.bin", "--report"}, "--report needs a value"},
    {"a flag with a value", {"--strip-cr=1", "{d}/ends.bin"}, "--strip-cr takes no value, not '1'"},
    {"a flag with =true", {"--strip-cr=true", "{d}/ends.bin"}, "--strip-cr takes no value, not 'true'"},
    {"a flag twice", {"--strip-cr", "--strip-cr", "{d}/ends.bin"}, "--strip-cr is given twice; give it once"},
    // A missing value is one line, whatever the option's help holds.
    {"--load-address's value missing", {"{d}/ends.bin", "--load-address"},
     "--load-address needs a value: ADDR (see --help)"},
    {"--uart-busy's value missing", {"{d}/ends.bin", "--uart-busy"},
     "--uart-busy needs a value: N|random:SEED (see --help)"},
    {"--dump's value missing", {"{d}/ends.bin", "--dump"}, "--dump needs a value: ADDR:LEN:FILE (see --help)"},
    {"--args's value missing", {"{d}/ends.bin", "--args"}, "--args needs a value: A0,A1,A2,A3 (see --help)"},
    {"--report= and nothing", {"--report=", "{d}/ends.bin"}, "--report needs a value: write the run's JSON report"},
    {"two images", {"{d}/ends.bin", "{d}/ends.elf"}, "only one IMAGE is taken, not also '{d}/ends.elf'"},
    {"no image", {"--strip-cr"}, "give the IMAGE to boot"},
    // Dumps.
    {"dump above RAM", {"--dump", "0x84000000:16:{d}/dump.bin", "{d}/ends.bin"},
     "--dump '0x84000000:16:{d}/dump.bin': 0x84000000+16 is not in the 64 MiB of RAM"},
    {"dump running past RAM's end", {"--dump", "0x83fffff0:32:{d}/dump.bin", "{d}/ends.bin"},
     "0x83fffff0+32 is not in the 64 MiB of RAM"},
    {"dump past a smaller RAM", {"--ram-size", "1M", "--dump", "0xa0100000:4:{d}/dump.bin", "{d}/ends.bin"},
     "0xa0100000+4 is not in the 1 MiB of RAM"},
    {"dump in KSEG2", {"--dump", "0xc0000000:4:{d}/dump.bin", "{d}/ends.bin"}, "0xc0000000+4 is not in the"},
    {"dump without ADDR:LEN:FILE", {"--dump", "0x80000000:4", "{d}/ends.bin"},
     "--dump '0x80000000:4' is not ADDR:LEN:FILE"},
    {"dump without its file", {"--dump", "0x80000000:4:", "{d}/ends.bin"}, "its FILE '' is empty"},
    {"dump LEN with an unknown suffix", {"--dump", "0x80000000:4k:{d}/dump.bin", "{d}/ends.bin"},
     "--dump '0x80000000:4k:{d}/dump.bin': LEN '4k' has an unknown suffix 'k'; accepted: a size from 0 bytes to "
     "256 MiB"},
    // Output files.
    {"report in a missing folder", {"--report", "{d}/missing/report.json", "{d}/ends.bin"},
     "--report '{d}/missing/report.json': cannot use its folder '{d}/missing': No such file or directory"},
    {"report over the image", {"--report", "{d}/ends.bin", "{d}/ends.bin"},
     "--report '{d}/ends.bin' is IMAGE '{d}/ends.bin'"},
    {"report over the image through a link", {"--report", "{d}/link.json", "{d}/ends.bin"},
     "--report '{d}/link.json' is IMAGE"},
    {"report over the image by another spelling", {"--report", "{d}/sub/../ends.bin", "{d}/ends.bin"},
     "is IMAGE"},
    {"dump over the image", {"--dump", "0x80060000:4:{d}/ends.bin", "{d}/ends.bin"}, "--dump '{d}/ends.bin' is IMAGE"},
    {"report and dump one file", {"--report", "{d}/out", "--dump", "0x80060000:4:{d}/sub/../out", "{d}/ends.bin"},
     "--dump '{d}/sub/../out' is also --report '{d}/out'"},
    {"two dumps one file",
     {"--dump", "0x80060000:4:{d}/dump.bin", "--dump", "0x80060004:4:{d}/dump.bin", "{d}/ends.bin"},
     "--dump '{d}/dump.bin' is also --dump '{d}/dump.bin'"},
    {"report naming a folder", {"--report", "{d}/sub", "{d}/ends.bin"}, "--report '{d}/sub': is a folder"},
    {"report ending in a folder separator", {"--report", "{d}/sub/", "{d}/ends.bin"},
     "--report '{d}/sub/' ends in a folder separator"},
    {"empty report name", {"--report", "", "{d}/ends.bin"}, "--report '' is empty"},
    {"report through a link to a named pipe", {"--report", "{d}/to-pipe.json", "{d}/ends.bin"},
     "--report '{d}/to-pipe.json' (a link to '{d}/fifo'): is not a regular file"},
    {"report through a link to a folder", {"--report", "{d}/to-sub.json", "{d}/ends.bin"},
     "--report '{d}/to-sub.json' (a link to '{d}/sub'): is a folder"},
    {"report and dump through links to one file",
     {"--report", "{d}/twin-a", "--dump", "0x80060000:4:{d}/twin-b", "{d}/ends.bin"},
     "--dump '{d}/twin-b' is also --report '{d}/twin-a'"},
    {"report named too long", {"--report", "{d}/" + std::string(256, 'r'), "{d}/ends.bin"},
     "': cannot use it: File name too long"},
    {"dump named too long", {"--dump", "0x80060000:4:{d}/" + std::string(256, 'd'), "{d}/ends.bin"},
     "': cannot use it: File name too long"},
    // The image.
    {"/dev/zero as image", {"--ram-size", "1M", "/dev/zero"}, "IMAGE '/dev/zero': larger than the 1 MiB of RAM"},
    {"an endless pipe as image", {"--ram-size", "1M", "{pipe}"}, "IMAGE '{pipe}': larger than the 1 MiB of RAM"},
    {"a folder as image", {"{d}/sub"}, "IMAGE '{d}/sub': cannot read: Is a directory"},
    {"a missing image", {"{d}/none.bin"}, "IMAGE '{d}/none.bin': cannot open: No such file or directory"},
    {"an empty image", {"{d}/empty.bin"}, "IMAGE '{d}/empty.bin': empty image"},
    {"a named pipe no one writes as image", {"{d}/fifo"}, "IMAGE '{d}/fifo': empty image"},
    {"the ELF placed elsewhere", {"--load-address", "0x80400000", "{d}/ends.elf"},
     "IMAGE '{d}/ends.elf' is an ELF linked at 0x80060000, not at --load-address 0x80400000; give the raw image"},
    {"the image past RAM's end", {"--ram-size", "4K", "--load-address", "0x80000ff0", "{d}/ends.bin"},
     "IMAGE '{d}/ends.bin': the image does not fit in RAM at the load address"},
    {"the image past RAM's end, by how much", {"--ram-size", "4K", "--load-address", "0x80000ff0", "{d}/ends.bin"},
     " bytes from 0x80000ff0 pass the end of the 4 KiB of RAM at 0x80001000 (--ram-size)"},
};

// Runs the real program once a row and judges it from outside only: exit status, both output
// streams and the folder. All checks are EXPECT, so one bad row does not hide the rows after it.
TEST(SimRefusals, EndWithStatusFourBeforeAnythingRuns) {
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Made anew for each row, so nothing a row leaves behind can affect the next one.
        const tool_test::refusal_setting setting(lay_out);
        std::vector<std::string> command = setting.filled(r.arguments);
        // The program's path goes in after the placeholders are filled, so only the row's own
        // arguments are subject to replacement.
        command.insert(command.begin(), TERVANE_SIM_PATH);
        const tool::program_run run = tool::run_program(command);
        EXPECT_EQ(run.status, 4) << run.errors;
        EXPECT_EQ(run.output, "") << "no console byte";
        // rfind with position 0 can match only at the very start, so it gives 0 when the line
        // begins with the prefix and npos otherwise, without searching the rest of the text.
        EXPECT_EQ(run.errors.rfind("tervane-sim: ", 0), 0u) << run.errors;
        // Counts line ends, so a message without its final newline fails as surely as one that
        // runs to two lines.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        // The expected fragment is filled by the same setting as the arguments; otherwise {d}
        // would never match the folder's real path.
        EXPECT_NE(run.errors.find(setting.filled(r.message)), std::string::npos) << run.errors;
        // An empty text means no difference from the folder as laid out, so a created, altered or
        // removed file shows up here by description.
        EXPECT_EQ(setting.changes(), "");
    }
}

// A run replaces the earlier report and dump whole and leaves no part file;
// the stranger's dump.bin.part stays as it was.
TEST(SimRefusals, ARunReplacesItsOutputsAndNothingElse) {
    const tool::scratch_folder folder("tervane-sim-refusal");
    lay_out(folder.path());
    // Taken before the run and left non-const: the two entries that are meant to change are
    // overwritten below, and the rest must still match.
    tool_test::folder_snapshot expected = tool_test::snapshot(folder.path());
    // The dump starts at 0x80060000, the address the ELF is linked at, so its 8 bytes should be
    // the first two instructions of the image.
    const tool::program_run run =
        tool::run_program({TERVANE_SIM_PATH, "--args", "0,1,2,3", "--report", (folder / "report.json").string(),
                           "--dump", "0x80060000:8:" + (folder / "dump.bin").string(), (folder / "ends.elf").string()});
    // Status 1, not 4: the command line was accepted and the program ran.
    EXPECT_EQ(run.status, 1) << run.errors;
    // The limit of 16 is twice the expected length, so a dump somewhat too long is still read and
    // then fails the comparison below.
    const tool::bytes dump = tool::read_file(folder / "dump.bin", {16, "16 bytes"});
    const tool::bytes image = fixture_file("sim_ends", ".bin");
    // Checks the dump against the raw image although the ELF was booted, so it also shows that
    // both place the same bytes at the start.
    EXPECT_EQ(dump, tool::bytes(image.begin(), image.begin() + 8));
    const tool_test::folder_snapshot after = tool_test::snapshot(folder.path());
    // Has to come before the next line, which copies the new entry into the expected state and
    // would hide a report that was never rewritten.
    EXPECT_NE(after.at("report.json"), expected.at("report.json"));
    expected["report.json"] = after.at("report.json");
    // Its content was already compared with the image above, so accepting the new entry loses no
    // check.
    expected["dump.bin"] = after.at("dump.bin");
    // With the two outputs levelled, whatever still differs is a file the run should not have
    // touched or left behind.
    EXPECT_EQ(tool_test::differences(expected, after), "");
}

// What root's rights would let through, refused for a user before the run:
// the rows run as nobody when the tests run as root.
using tool_test::user_refusal;

// Has no members of its own; TEST_P needs a named fixture class to carry the row as its parameter.
class SimUserRefusals : public ::testing::TestWithParam<user_refusal> {};

// Starts from the common layout, because these rows use its files too, then adds what depends on
// permissions.
void lay_out_for_a_user(const fs::path& folder) {
    lay_out(folder);
    // The qualified name selects the shared helper rather than this function. The locked and
    // sticky folders and secret.bin that the rows name are not made by lay_out, so they have to
    // come from here.
    tool_test::lay_out_for_a_user(folder, {"ends.bin", "ends.elf"}, fixture_file("sim_ends", ".bin"),
                                  "report.json");
}

// Each row is a test of its own instead of a turn of a loop, so one that cannot run on this
// machine is reported as skipped while the others still count.
TEST_P(SimUserRefusals, EndWithStatusFourBeforeAnythingRuns) {
    const user_refusal& r = GetParam();
    // An empty reason means the row can run. GTEST_SKIP returns from the test body, so nothing is
    // laid out for a skipped row.
    if (const std::string why = tool_test::why_not_runnable(r); !why.empty())
        GTEST_SKIP() << why;
    const tool_test::refusal_setting setting(lay_out_for_a_user);
    std::vector<std::string> command = setting.filled(r.arguments);
    command.insert(command.begin(), TERVANE_SIM_PATH);
    // Wrapped last, when the program's path is already in front, so the whole command is what runs
    // without root's rights.
    const tool::program_run run = tool::run_program(tool_test::as_unprivileged_user(command));
    EXPECT_EQ(run.status, 4) << run.errors;
    EXPECT_EQ(run.output, "") << "no console byte";
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find(setting.filled(r.message)), std::string::npos) << run.errors;
    EXPECT_EQ(setting.changes(), "");
}

// The row names become part of the test names, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates; hence the joined words, unlike the free text in the table
// above.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimUserRefusals,
    ::testing::Values(
        user_refusal{"ReportInAFolderWithoutWritePermission",
                     {"--report", "{d}/locked/report.json", "{d}/ends.bin"},
                     "--report '{d}/locked/report.json': cannot write in its folder '{d}/locked': Permission denied",
                     false},
        user_refusal{"ImageWithoutReadPermission", {"{d}/secret.bin"},
                     "IMAGE '{d}/secret.bin': cannot open: Permission denied", false},
        // Refused before anything is written, by anyone.
        user_refusal{"ReportOnADevice", {"--report", "/dev/null", "{d}/ends.bin"},
                     "--report '/dev/null': is not a regular file", false},
        user_refusal{"AnotherUsersFileInAStickyFolder", {"--report", "{d}/sticky/report.json", "{d}/ends.bin"},
                     "--report '{d}/sticky/report.json': cannot be replaced: its folder '{d}/sticky' is sticky and "
                     "the file is another user's",
                     true}),
    [](const ::testing::TestParamInfo<user_refusal>& info) { return std::string(info.param.name); });

// Ended by a signal during the run, the simulator leaves no part file and
// dies by that signal. The image spins for ever: nop; b back to it; nop.
TEST(SimRefusals, ASignalLeavesTheOutputsAsTheyWere) {
    tool::bytes spin;
    // Shifting from 24 down to 0 writes each word big-endian whatever the host's order: 0x1000fffe
    // becomes 10 00 ff fe. Its offset of -2 words counts from the delay slot at byte 8, so the
    // branch goes to 8 - 8 = 0, the first nop; the last nop fills the delay slot.
    for (const std::uint32_t word : {0x00000000u, 0x1000fffeu, 0x00000000u})
        for (const int shift : {24, 16, 8, 0})
            spin.push_back(static_cast<std::uint8_t>(word >> shift));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const tool::scratch_folder folder("tervane-sim-signal");
        tool::write_file(folder / "spin.bin", spin);
        tool::write_file(folder / "report.json", text_bytes("an earlier report"));
        // There is no dump.bin yet, so a dump finished in spite of the signal would count as a
        // difference, just like a leftover part file.
        const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
        // The signal is tied to a file whose name starts with "dump.bin.part-", so there is
        // something to clean up when it arrives. The budget of 2^48 - 1 instructions keeps the
        // endless loop from running out first.
        const tool::program_run run = tool_test::run_until(
            {TERVANE_SIM_PATH, "--max-instructions", "0xffffffffffff", "--report", (folder / "report.json").string(),
             "--dump", "0x80060000:4:" + (folder / "dump.bin").string(), (folder / "spin.bin").string()},
            folder.path(), "dump.bin.part-", signal);
        // The usual shell convention for a death by signal: 130 for SIGINT, 143 for SIGTERM, 129
        // for SIGHUP. A simulator that caught the signal and exited with a status of its own
        // choosing would not show these by accident.
        EXPECT_EQ(run.status, 128 + signal) << run.errors;
        EXPECT_EQ(run.output, "");
        // The earlier report must still hold its old text, so a report written straight into its
        // final name would fail here.
        EXPECT_EQ(tool_test::differences(before, tool_test::snapshot(folder.path())), "");
    }
}

}  // namespace
}  // namespace tervane::sim
