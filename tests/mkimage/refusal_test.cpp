// tervane-mkimage's refusals, one command line a row: each must end with its
// exit status (2 for the command line, 1 for an input, an output's place or a
// step), one line naming what is wrong, and the folder exactly as it was,
// earlier image.bin, image.elf and someone's image.elf.part included.

#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/boot/boot_harness.h"
#include "tests/mkimage/kernel_elf.h"
#include "tests/tool_support/folder_snapshot.h"
#include "tests/tool_support/refusal_setting.h"
#include "tests/tool_support/special_runs.h"

namespace boot_test {
namespace {

// Runs the packer on prepared folders and judges it by its exit status, its printed text and what
// the folder holds afterwards. lay_out makes the inputs and earlier outputs that several tests
// share; the refusal rows name them through {d}, which a refusal_setting fills in before the run,
// and its changes() is read after it. The later tests ask what --no-checks still packs or still
// refuses, what a successful run replaces, how links and long names are treated, what an
// unprivileged user is denied, and what a signal leaves behind.
constexpr lzma_test::lzma_parameters common{1, 2, 2};

bytes text_bytes(const std::string& text) {
    return bytes(text.begin(), text.end());
}

// The bytes depend on the index alone, so a test can build the same kernel again instead of
// keeping it. The shift applies to i * 29 before the cast cuts the result to eight bits: i = 40
// gives 1160 >> 2 = 290, stored as 34, while i = 11 takes the fixed 0x27.
bytes sample_kernel() {
    bytes kernel(3000);
    for (std::size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<std::uint8_t>(i % 11 == 0 ? 0x27 : i * 29 >> 2);
    return kernel;
}

// Inputs of every kind, and an earlier pair of outputs with a stranger's part file.
void lay_out(const fs::path& folder) {
    const bytes payload = liblzma_payload(sample_kernel());
    write_file(folder / "kernel.bin", sample_kernel());
    write_file(folder / "stream.bin", payload);
    // The front half keeps the header with its full size, so the damage shows only once the
    // decoder runs out of input.
    write_file(folder / "cut.lzma", bytes(payload.begin(), payload.begin() + static_cast<long>(payload.size() / 2)));
    // liblzma's stream with its end marker, the header giving ten bytes more.
    bytes early_end = payload;
    // The header now gives 3000 + 10 = 3010 bytes, while the end marker still comes after 3000.
    // The refusal row quotes both numbers, so a change to sample_kernel's length must be made
    // there too.
    set_header_size(early_end, sample_kernel().size() + 10);
    write_file(folder / "early-end.lzma", early_end);
    // The header gives 100 bytes and the row expects the error after 2, so it is the match
    // distance that stops the decoder, long before the size matters.
    write_file(folder / "distance.lzma", crafted_payload(common, writer_with_distance_error(), 100));
    const lzma_test::symbol_writer short_end = writer_ending_below_the_floor();
    // The header's size is taken from the writer's own output, so the lengths agree and the
    // refusal has to come from the range decoder's check after the last symbol.
    write_file(folder / "short-end.lzma",
               crafted_payload(common, short_end, static_cast<std::uint32_t>(short_end.output().size()), true));
    // The first word is addiu sp, sp, -32, not a jump to the entry.
    write_file(folder / "entry.elf", make_kernel_elf_starting_with(0x27bdffe0, 0x80060100));
    // 100 bytes from 0x80060000 end at 0x80060064, and the second segment starts 36 bytes before
    // that, at 0x80060040. The file bytes themselves collide, whatever zeroed memory follows them.
    write_file(folder / "overlap.elf",
               make_kernel_elf({{PT_LOAD, 0x80060000, 100, 0x11}, {PT_LOAD, 0x80060040, 20, 0x22}}));
    // The target is relative, so it is looked up in the link's own folder and works wherever the
    // scratch folder is made.
    fs::create_symlink("kernel.bin", folder / "link.bin");
    write_file(folder / "image.bin", text_bytes("an earlier image"));
    write_file(folder / "image.elf", text_bytes("an earlier ELF"));
    write_file(folder / "image.elf.part", text_bytes("someone else's part file"));
    // Used as an output that cannot be written, as the target of to-folder.bin and as a kernel
    // that cannot be read. No blocked.bin stands beside it, so a run that wrote the .bin before
    // looking at the .elf would show up as a new file.
    fs::create_directory(folder / "blocked.elf");
    write_file(folder / "blocked.elf" / "inside", text_bytes("kept"));
    // An earlier kept.bin beside a folder kept.elf; outputs behind links.
    write_file(folder / "kept.bin", text_bytes("an earlier image to keep"));
    // Here the .bin exists already, so a run that replaced it before finding the .elf unusable
    // would show up as a changed file.
    fs::create_directory(folder / "kept.elf");
    // ASSERT_EQ compiles here because lay_out returns void. A failure returns from lay_out alone,
    // before the links below are made.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", folder / "to-pipe.bin");
    fs::create_symlink("blocked.elf", folder / "to-folder.bin");
    // Nothing named "shared" is laid out, so both links dangle. That the two outputs are one file
    // can be told only from where the links lead, not by comparing existing files.
    fs::create_symlink("shared", folder / "twin.bin");
    fs::create_symlink("shared", folder / "twin.elf");
    fs::create_symlink("loop.bin", folder / "loop.bin");
}

// The table is built before a row's folder exists, so paths are written with placeholders. They
// may stand in message as well as in arguments, since the test fills in both.
struct refusal {
    const char* name;
    std::vector<std::string> arguments;  // {d}: the folder; {pipe}: an endless pipe
    int status;
    const char* message;  // a fragment of the one line
};

// Some values sit just past a limit. 0x100000000020M is 2^64 bytes plus 32 MiB, which 64-bit
// arithmetic would wrap to an acceptable 32 MiB. A PREFIX name of 252 characters becomes 256 with
// ".bin", one more than the 255 that Linux file systems commonly allow. The 24772608 bytes are
// 0x81800000 - 0x80060000 = 0x017a0000. The row with --lc 3 gives no --lp, so its message also
// pins the default of 2: 3 + 2 = 5 is over 4.
const refusal refusals[] = {
    // Outputs.
    {"-o naming the kernel's .bin", {"--kernel", "{d}/kernel.bin", "-o", "{d}/kernel"}, 1,
     "output '{d}/kernel.bin' is the file given by --kernel '{d}/kernel.bin'"},
    {"-o naming the kernel through a link", {"--kernel", "{d}/kernel.bin", "-o", "{d}/link"}, 1,
     "output '{d}/link.bin' is the file given by --kernel"},
    {"-o naming the payload's .bin", {"--payload", "{d}/stream.bin", "-o", "{d}/stream"}, 1,
     "is the file given by --payload"},
    {"-o empty", {"--kernel", "{d}/kernel.bin", "-o", ""}, 2, "-o '' is empty; accepted: a PREFIX"},
    {"-o ending in a folder separator", {"--kernel", "{d}/kernel.bin", "-o", "{d}/"}, 2,
     "ends in a folder separator"},
    {"-o in a missing folder", {"--kernel", "{d}/kernel.bin", "-o", "{d}/missing/image"}, 1,
     "cannot use its folder '{d}/missing': No such file or directory"},
    {"-o whose .elf is a folder", {"--kernel", "{d}/kernel.bin", "-o", "{d}/blocked"}, 1,
     "output '{d}/blocked.elf': is a folder"},
    {"-o whose .elf is a folder, an earlier .bin there", {"--kernel", "{d}/kernel.bin", "-o", "{d}/kept"}, 1,
     "output '{d}/kept.elf': is a folder"},
    {"-o whose .bin links to a named pipe", {"--kernel", "{d}/kernel.bin", "-o", "{d}/to-pipe"}, 1,
     "output '{d}/to-pipe.bin' (a link to '{d}/fifo'): is not a regular file"},
    {"-o whose .bin links to a folder", {"--kernel", "{d}/kernel.bin", "-o", "{d}/to-folder"}, 1,
     "output '{d}/to-folder.bin' (a link to '{d}/blocked.elf'): is a folder"},
    {"-o whose .bin and .elf link to one file", {"--kernel", "{d}/kernel.bin", "-o", "{d}/twin"}, 1,
     "output '{d}/twin.elf' (a link to '{d}/shared') is also output '{d}/twin.bin'"},
    {"-o whose .bin links to itself", {"--kernel", "{d}/kernel.bin", "-o", "{d}/loop"}, 1,
     "output '{d}/loop.bin': cannot use it: Too many levels of symbolic links"},
    {"-o a name too long", {"--kernel", "{d}/kernel.bin", "-o", "{d}/" + std::string(252, 'p')}, 1,
     "': cannot use it: File name too long"},
    // Numbers.
    {"octal --lc 010", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc", "010"}, 2,
     "--lc '010' has a leading zero (octal is not taken); accepted: a decimal or 0x hexadecimal number from 0 to 8"},
    {"sign --lc -1", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc", "-1"}, 2, "--lc '-1' has a sign"},
    {"sign --pb +1", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--pb", "+1"}, 2, "--pb '+1' has a sign"},
    {"--lc 9, past 8", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc", "9"}, 2, "'9' is out of range"},
    {"octal --ram-size 064M", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size", "064M"}, 2,
     "--ram-size '064M' has a leading zero"},
    {"wrap-around --ram-size 0x100000000020M",
     {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size", "0x100000000020M"}, 2,
     "--ram-size '0x100000000020M' is too large"},
    {"--ram-size 512M, over the SoC's 256 MiB", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size", "512M"},
     2, "--ram-size '512M' is out of range; accepted: a size from 4 KiB to 256 MiB"},
    {"space in --ram-size", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size", " 32M"}, 2,
     "--ram-size ' 32M' has white space"},
    {"lower-case suffix", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size", "32m"}, 2,
     "--ram-size '32m' has an unknown suffix 'm'"},
    {"RAM not in whole pages", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size", "5000"}, 2,
     "'5000' is not a whole number of 4 KiB pages"},
    {"--preset 10e", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--preset", "10e"}, 2,
     "--preset '10e' is not a preset"},
    // The line's shape.
    {"--lc twice", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc", "1", "--lc", "2"}, 2,
     "--lc is given twice ('1', then '2'); give it once"},
    {"unknown option", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--bogus"}, 2, "unknown option --bogus"},
    {"a value missing", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc"}, 2, "--lc needs a value"},
    {"a flag with a value", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--no-checks=1"}, 2,
     "--no-checks takes no value, not '1'"},
    {"a flag with =true", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--no-checks=true"}, 2,
     "--no-checks takes no value, not 'true'"},
    {"a flag with = and nothing", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--no-checks="}, 2,
     "--no-checks takes no value, not ''"},
    {"a flag twice", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--no-checks", "--no-checks"}, 2,
     "--no-checks is given twice; give it once"},
    // A missing value is one line, whatever the option's help holds.
    {"--kernel's value missing", {"-o", "{d}/image", "--kernel"}, 2, "--kernel needs a value: FILE (see --help)"},
    {"-o's value missing", {"--kernel", "{d}/kernel.bin", "-o"}, 2, "-o needs a value: PREFIX (see --help)"},
    {"-o's value missing after -h", {"-ho"}, 2, "-o needs a value: PREFIX (see --help)"},
    {"--ram-size's value missing", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--ram-size"}, 2,
     "--ram-size needs a value: SIZE (see --help)"},
    {"--kernel= and nothing", {"--kernel=", "-o", "{d}/image"}, 2, "--kernel needs a value: FILE (see --help)"},
    {"--lc= takes no next word", {"--lc=", "--kernel", "{d}/kernel.bin", "-o", "{d}/image"}, 2,
     "--lc needs a value: literal context bits"},
    {"--lc followed by -o", {"--kernel", "{d}/kernel.bin", "--lc", "-o", "{d}/image"}, 2, "--lc '-o' has a sign"},
    {"a newline in --lc", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc", "1\n"}, 2,
     "--lc '1\\n' has white space"},
    {"an argument too many", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "{d}/stream.bin"}, 2,
     "unexpected argument '{d}/stream.bin'"},
    {"both inputs", {"--kernel", "{d}/kernel.bin", "--payload", "{d}/stream.bin", "-o", "{d}/image"}, 2,
     "give exactly one of --kernel FILE and --payload FILE"},
    {"no input", {"-o", "{d}/image"}, 2, "give exactly one of --kernel FILE and --payload FILE"},
    {"no -o", {"--kernel", "{d}/kernel.bin"}, 2, "give the output PREFIX with -o"},
    {"--lc with a payload", {"--payload", "{d}/stream.bin", "-o", "{d}/image", "--lc", "0"}, 2,
     "--lc applies to --kernel only"},
    {"lc + lp over 4", {"--kernel", "{d}/kernel.bin", "-o", "{d}/image", "--lc", "3"}, 2,
     "--lc 3 with --lp 2: lc + lp must be at most 4"},
    // Inputs.
    {"/dev/zero as kernel", {"--kernel", "/dev/zero", "-o", "{d}/image"}, 1,
     "--kernel '/dev/zero': larger than the 24772608 bytes from 0x80060000 to the loader at 0x81800000"},
    {"/dev/zero as kernel, no checks", {"--kernel", "/dev/zero", "-o", "{d}/image", "--no-checks"}, 1,
     "--kernel '/dev/zero': larger than 256 MiB"},
    {"/dev/zero as payload", {"--payload", "/dev/zero", "-o", "{d}/image"}, 1,
     "--payload '/dev/zero': larger than the 24772608 bytes (0x017a0000) that an image may hold"},
    {"an endless pipe as kernel", {"--kernel", "{pipe}", "-o", "{d}/image"}, 1,
     "--kernel '{pipe}': larger than the 24772608 bytes"},
    {"a folder as kernel", {"--kernel", "{d}/blocked.elf", "-o", "{d}/image"}, 1,
     "--kernel '{d}/blocked.elf': cannot read: Is a directory"},
    {"a missing kernel", {"--kernel", "{d}/none.bin", "-o", "{d}/image"}, 1,
     "--kernel '{d}/none.bin': cannot open: No such file or directory"},
    {"a named pipe no one writes as kernel", {"--kernel", "{d}/fifo", "-o", "{d}/image"}, 1,
     "--kernel '{d}/fifo': kernel is empty"},
    {"ELF kernel entered elsewhere", {"--kernel", "{d}/entry.elf", "-o", "{d}/image"}, 1,
     "kernel ELF's entry point is 0x80060100, but the loader enters the kernel at 0x80060000"},
    {"ELF kernel with overlapping segments", {"--kernel", "{d}/overlap.elf", "-o", "{d}/image"}, 1,
     "loadable segments at 0x80060000 and 0x80060040 overlap"},
    {"payload cut in half", {"--payload", "{d}/cut.lzma", "-o", "{d}/image"}, 1,
     "payload is cut short or corrupt: the decoder needs more data than it holds, after"},
    {"payload whose end marker comes before its size", {"--payload", "{d}/early-end.lzma", "-o", "{d}/image"}, 1,
     "payload: the stream ends (end marker) after 3000 of the 3010 bytes its header gives"},
    {"payload with a match beyond the output", {"--payload", "{d}/distance.lzma", "-o", "{d}/image"}, 1,
     "payload has an LZMA data error after 2 of the 100 bytes its header gives"},
    {"payload short of the final check's byte", {"--payload", "{d}/short-end.lzma", "-o", "{d}/image"}, 1,
     "but the range decoder's check after the last symbol fails"},
};

// A new setting is built for each row, so rows can name the same outputs and their order does not
// matter. The checks are EXPECTs, so one failing row still reports its other results and the rows
// after it still run.
TEST(MkimageRefusals, EndWithTheirStatusAndOneLineAndLeaveTheFolderAsItWas) {
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const tool_test::refusal_setting setting(lay_out);
        const program_run run = run_mkimage(setting.filled(r.arguments));
        EXPECT_EQ(run.status, r.status) << run.output;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(run.output.rfind("tervane-mkimage: ", 0), 0u) << run.output;
        // Counting newlines also covers text quoted from the command line: the row that passes
        // "1\n" to --lc meets this only if the newline is printed as a backslash and an n.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_NE(run.output.find(setting.filled(r.message)), std::string::npos) << run.output;
        EXPECT_EQ(setting.changes(), "");
    }
}

// What the checks refuse about an input, --no-checks packs as it is.
TEST(MkimageRefusals, NoChecksPacksWhatTheChecksRefuse) {
    // Each entry is an option and a file name from lay_out, split at the first space: in "--kernel
    // entry.elf" the space is at 8, which gives "--kernel" and "entry.elf".
    for (const char* input : {"--kernel entry.elf", "--payload cut.lzma", "--payload distance.lzma",
                              "--payload short-end.lzma", "--payload early-end.lzma"}) {
        SCOPED_TRACE(input);
        scratch_folder folder;
        lay_out(folder.path());
        const std::string text = input;
        const std::size_t space = text.find(' ');
        const program_run run = run_mkimage({text.substr(0, space), (folder / text.substr(space + 1)).string(), "-o",
                                             (folder / "image").string(), "--no-checks"});
        EXPECT_EQ(run.status, 0) << run.output;
        // lay_out has already put an image.bin here, so its mere presence would prove nothing; its
        // content must have changed.
        EXPECT_NE(read_file(folder / "image.bin"), text_bytes("an earlier image"));
        // The pair holds the input as it is: a payload as the image's tail,
        // the image at the ELF's segment.
        const bytes image = read_file(folder / "image.bin");
        const bytes elf = read_file(folder / "image.elf");
        // An ASSERT, because std::equal below reads image.size() bytes from offset 0x1000 and
        // would run past the end of a shorter file.
        ASSERT_GE(elf.size(), 0x1000 + image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), elf.begin() + 0x1000));
        if (text.rfind("--payload", 0) == 0) {
            const bytes payload = read_file(folder / text.substr(space + 1));
            // The same guard for stepping back from the image's end. Only payloads are compared
            // this way; entry.elf went in through --kernel, so its bytes are not looked for in the
            // image.
            ASSERT_GE(image.size(), payload.size());
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.end() - static_cast<long>(payload.size())));
        }
    }
}

// What no layout or link can hold, --no-checks refuses too.
TEST(MkimageRefusals, NoChecksStillRefusesWhatCannotBeLaidOut) {
    struct row {
        const char* name;
        bytes elf;
        const char* message;
    };
    // The overlap is a single byte: 0x40 file bytes end exactly at 0x80060040, where the second
    // segment starts, and the one byte of zeroed memory reaches into it. In the last row the span
    // is the 24772608 bytes up to 0x81800000 plus 16 file bytes, 24772624; the default 64 bytes of
    // zeroed memory are not in the number the message gives.
    const row rows[] = {
        {"a relocatable object", make_kernel_elf({{PT_LOAD, 0x80060000, 100, 0x11}}, 0x80060000, ET_REL),
         "not an executable ELF: its type is 1, a relocatable object"},
        {"linked at 0x80100000", make_kernel_elf({{PT_LOAD, 0x80100000, 100, 0x11}}, 0x80100000),
         "kernel ELF is linked at 0x80100000, not at 0x80060000"},
        {"overlapping in memory", make_kernel_elf({{PT_LOAD, 0x80060000, 0x40, 0x11, 1}, {PT_LOAD, 0x80060040, 20, 0x22}}),
         "loadable segments at 0x80060000 and 0x80060040 overlap"},
        {"spanning up to the loader and past it",
         make_kernel_elf({{PT_LOAD, 0x80060000, 16, 0x11}, {PT_LOAD, 0x81800000, 16, 0x22}}),
         "kernel ELF spans 24772624 bytes, more than the 24772608 below the loader"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratch_folder folder;
        write_file(folder / "kernel.elf", r.elf);
        const program_run run = run_mkimage(
            {"--kernel", (folder / "kernel.elf").string(), "-o", (folder / "image").string(), "--no-checks"});
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(r.message), std::string::npos) << run.output;
        // The folder began with kernel.elf alone, so a refused run must leave no output at all,
        // where the tests using lay_out look for unchanged ones.
        EXPECT_FALSE(fs::exists(folder / "image.bin"));
        EXPECT_FALSE(fs::exists(folder / "image.elf"));
    }
}

// A run that succeeds replaces both earlier files and touches nothing else: no
// part file is left, and the stranger's image.elf.part is as it was.
TEST(MkimageRefusals, ASuccessfulRunReplacesThePairAndNothingElse) {
    scratch_folder folder;
    lay_out(folder.path());
    // Taken before the run and not const: the entries of the two outputs are exchanged further
    // down, so a difference in anything else is still reported.
    tool_test::folder_snapshot expected = tool_test::snapshot(folder.path());
    const program_run run =
        run_mkimage({"--payload", (folder / "stream.bin").string(), "-o", (folder / "image").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const tool_test::folder_snapshot after = tool_test::snapshot(folder.path());
    const bytes image = read_file(folder / "image.bin");
    const bytes payload = read_file(folder / "stream.bin");
    // Guards the step back from the image's end on the next line.
    ASSERT_GE(image.size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.end() - static_cast<long>(payload.size())));
    const bytes elf = read_file(folder / "image.elf");
    ASSERT_GE(elf.size(), 0x1000 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), elf.begin() + 0x1000)) << "the ELF holds the new image";
    // Only these two entries are taken from the later snapshot, after the content of both files
    // was checked above. at() throws if an output is absent, so a missing file cannot pass as an
    // expected change.
    expected["image.bin"] = after.at("image.bin");
    expected["image.elf"] = after.at("image.elf");
    EXPECT_EQ(tool_test::differences(expected, after), "");
}

// The outputs are written through their links, which stay: a link to a file in
// another folder, and a dangling one, which gets the file it names. A PREFIX
// whose .bin is a valid name of 249 characters gets its part files too.
TEST(MkimageRefusals, WritesThroughLinksAndUnderLongNames) {
    // lay_out is not used here, because the test ends by comparing the folder's full list of
    // names.
    scratch_folder folder;
    write_file(folder / "stream.bin", liblzma_payload(sample_kernel()));
    fs::create_directory(folder / "real");
    write_file(folder / "real" / "one.bin", text_bytes("an earlier image"));
    fs::create_symlink("real/one.bin", folder / "linked.bin");
    fs::create_symlink("real/one.elf", folder / "linked.elf");
    // 245 characters and ".bin" make 249. A part file's name adds more, and ".part-", the form the
    // signal test waits for, already brings it to 255, the usual limit, so a suffix simply put
    // after the full name would not fit.
    const std::string long_prefix = (folder / std::string(245, 'p')).string();
    for (const std::string& prefix : {(folder / "linked").string(), long_prefix}) {
        SCOPED_TRACE(prefix.substr(prefix.size() - 10));
        const program_run run = run_mkimage({"--payload", (folder / "stream.bin").string(), "-o", prefix});
        EXPECT_EQ(run.status, 0) << run.output;
    }
    // read_symlink fails on a regular file, so this shows that the links themselves were not
    // replaced by the outputs.
    EXPECT_EQ(fs::read_symlink(folder / "linked.bin"), "real/one.bin");
    EXPECT_EQ(fs::read_symlink(folder / "linked.elf"), "real/one.elf");
    // Both runs pack the same payload, so the pair under the long name serves as the reference for
    // what was written through the links. This relies on the output not depending on the PREFIX.
    EXPECT_EQ(read_file(folder / "real" / "one.bin"), read_file(long_prefix + ".bin"));
    EXPECT_EQ(read_file(folder / "real" / "one.elf"), read_file(long_prefix + ".elf"));
    std::vector<std::string> names;
    for (const auto& [name, entry] : tool_test::snapshot(folder.path()))
        names.push_back(name);
    // Sorted so that the comparison does not rest on the snapshot's own order. Names in subfolders
    // carry their path, as in "real/one.bin", so a part file left beside a link's target would be
    // seen too.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linked.bin", "linked.elf", std::string(245, 'p') + ".bin",
                                               std::string(245, 'p') + ".elf", "real", "real/one.bin",
                                               "real/one.elf", "stream.bin"}))
        << "no part file is left";
}

// What root's rights would let through, refused for a user: the rows run as
// nobody when the tests run as root.
using tool_test::user_refusal;

// A parameterized fixture instead of a loop over a table, so that GTEST_SKIP can drop one row and
// leave the others to run.
class MkimageUserRefusals : public ::testing::TestWithParam<user_refusal> {};

// Gives the shared helper of the same name the folder-only signature that refusal_setting is
// handed. The locked, open and sticky folders and secret.bin named by the rows are not made by
// lay_out; they come from the helper.
void lay_out_for_a_user(const fs::path& folder) {
    lay_out(folder);
    tool_test::lay_out_for_a_user(folder, {"kernel.bin"}, sample_kernel(), "image.bin");
}

TEST_P(MkimageUserRefusals, EndWithStatusOneAndLeaveTheFolderAsItWas) {
    const user_refusal& r = GetParam();
    // A non-empty answer is the reason the row cannot run here. GTEST_SKIP returns from the test,
    // so no folder is laid out for a skipped row.
    if (const std::string why = tool_test::why_not_runnable(r); !why.empty())
        GTEST_SKIP() << why;
    const tool_test::refusal_setting setting(lay_out_for_a_user);
    // run_mkimage is not used because the finished command has to be wrapped to run as another
    // user. merge_errors brings the error text into run.output, where the checks below look for
    // the message.
    const program_run run = tervane::tool::run_program(
        tool_test::as_unprivileged_user(mkimage_command(setting.filled(r.arguments))), {.merge_errors = true});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_NE(run.output.find(setting.filled(r.message)), std::string::npos) << run.output;
    EXPECT_EQ(setting.changes(), "");
}

// The names are single words, unlike the free text in the refusals table, because the lambda turns
// them into test names and GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Rows, MkimageUserRefusals,
    ::testing::Values(
        user_refusal{"OutputInAFolderWithoutWritePermission",
                     {"--kernel", "{d}/kernel.bin", "-o", "{d}/locked/image"},
                     "output '{d}/locked/image.bin': cannot write in its folder '{d}/locked': Permission denied",
                     false},
        user_refusal{"KernelWithoutReadPermission", {"--kernel", "{d}/secret.bin", "-o", "{d}/open/image"},
                     "--kernel '{d}/secret.bin': cannot open: Permission denied", false},
        user_refusal{"AnotherUsersFileInAStickyFolder",
                     {"--kernel", "{d}/kernel.bin", "-o", "{d}/sticky/image"},
                     "output '{d}/sticky/image.bin': cannot be replaced: its folder '{d}/sticky' is sticky and the "
                     "file is another user's",
                     true}),
    [](const ::testing::TestParamInfo<user_refusal>& info) { return std::string(info.param.name); });

// Ended by a signal while it works, the packer leaves no part file and dies by
// that signal.
TEST(MkimageRefusals, ASignalLeavesThePairAsItWas) {
    // 16 MiB stays under the 24772608 bytes allowed for a kernel, yet gives the packer enough work
    // for a signal to arrive before it has finished.
    bytes kernel(16u << 20);
    std::uint32_t state = 1;
    for (std::uint8_t& byte : kernel) {
        // A linear congruential generator in 32-bit unsigned arithmetic, where overflow wraps as
        // intended. The top byte is used because the low bits of such a generator repeat quickly,
        // and repeats would compress well and shorten the run. The fixed seed gives the same
        // kernel each time: the first state is 1664525 + 1013904223 = 1015568748, whose top byte
        // is 60.
        state = state * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        scratch_folder folder;
        write_file(folder / "kernel.bin", kernel);
        write_file(folder / "image.bin", text_bytes("an earlier image"));
        // There is an earlier image.bin but no image.elf, so the comparison at the end catches
        // both a replaced file and a newly made one.
        const tool_test::folder_snapshot before = tool_test::snapshot(folder.path());
        // The name waited for ends in a dash, and its appearance shows that the packer has begun
        // to write. A signal sent at the start could end the run before there was a part file to
        // remove.
        const program_run run = tool_test::run_until(
            mkimage_command({"--kernel", (folder / "kernel.bin").string(), "-o", (folder / "image").string()}),
            folder.path(), "image.elf.part-", signal);
        // The usual way to report death by a signal as a status: 130 for SIGINT, 143 for SIGTERM
        // and 129 for SIGHUP. A packer that caught the signal and exited with status 1 would fail
        // here.
        EXPECT_EQ(run.status, 128 + signal) << run.output << run.errors;
        EXPECT_EQ(tool_test::differences(before, tool_test::snapshot(folder.path())), "");
    }
}

}  // namespace
}  // namespace boot_test
