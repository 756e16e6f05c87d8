// tervane-sim as a command: exit statuses, console on standard output, the
// summary on standard error, --strip-cr, --report and --dump.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/sim/sim_test_support.h"
#include "tools/sim/sim_report.h"
#include "tools/tool_support/elf_reader.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/hex.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/run_program.h"
#include "tools/tool_support/scratch_folder.h"

namespace tervane::sim {
namespace {

namespace fs = std::filesystem;

// Returns the bytes as a string built from the iterator pair, so zero bytes are kept and a dump
// compares directly with a literal of known length. The 1 MiB is the limit handed to the reader.
std::string read_file(const fs::path& path) {
    const tool::bytes data = tool::read_file(path, {1u << 20, "1 MiB"});
    return {data.begin(), data.end()};
}

// GoogleTest constructs this fixture anew for each test, so outputs of one test are not seen by
// the next through folder_.
class Command : public ::testing::Test {
protected:
    // The words of arguments are separated by single spaces.
    tool::program_run run(const std::string& arguments) {
        // The instruction limit comes before the test's own words and bounds a program that loops,
        // such as path 2 of sim_ends, which then ends with status 3 instead of hanging the test.
        std::vector<std::string> words{TERVANE_SIM_PATH, "--max-instructions", "1000000"};
        std::istringstream split(arguments);
        // Extraction splits at white space and knows no quoting, so a path with a space in it
        // would reach the program as two arguments.
        for (std::string word; split >> word;) words.push_back(word);
        return tool::run_program(words);
    }

    // WritesOutputsThroughLinksAndUnderLongNames compares the whole listing of this folder, so
    // nothing else may be put here before a test begins.
    tool::scratch_folder folder_{"tervane-sim-test"};
};

TEST_F(Command, ExitStatusTellsTheEnd) {
    struct status_case {
        const char* arguments;
        int status;
        const char* summary;
    };
    const std::string ends = testing::fixture_path("sim_ends");
    // The first word of --args becomes a0, which picks the path through sim_ends: 3 enters the
    // kernel (status 0), 0 halts (1), 1 faults (2) and 2 loops until the budget ends (3). The last
    // three rows are refused command lines, which share status 4; "1,2,3" is one word short.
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
        tool::program_run r = run(std::string(c.arguments) + " " + ends);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.errors.find(c.summary), std::string::npos) << r.errors;
    }
    // An image that cannot be read gives the same status as a bad option, apart from the statuses
    // 1 to 3 of runs that did start.
    EXPECT_EQ(run("no-such-image.bin").status, 4);
}

TEST_F(Command, PortIsBusyUnlessToldOtherwise) {
    // uart.S built UNPOLLED stores without reading the line status.
    const std::string unpolled = testing::fixture_path("sim_uart_unpolled");
    // With the default busy time a store reaches the port before the previous character has left
    // it, which ends the run as a fault.
    tool::program_run by_default = run(unpolled);
    EXPECT_EQ(by_default.status, 2);
    EXPECT_NE(by_default.errors.find("still full"), std::string::npos) << by_default.errors;
    // A busy time of 0 makes the port ready at once, so the same three stores get through and the
    // program reaches its halt, status 1.
    tool::program_run ready = run("--uart-busy 0 " + unpolled);
    EXPECT_EQ(ready.status, 1);
    EXPECT_EQ(ready.output, "abc");
}

TEST_F(Command, ConsoleRawOnStandardOutputOrWithoutCarriageReturns) {
    const std::string kernel = testing::fixture_path("demo_kernel");
    const std::string line =
        "Hello from the demo kernel: a0=00000001 a1=00000002 a2=fffffffe a3=80000000\n";
    tool::program_run raw = run("--args 1,2,0xfffffffe,0x80000000 " + kernel);
    // The kernel sends its line end as newline, then carriage return, so the raw console ends in
    // "\n\r". Exact equality also shows that the summary does not leak into standard output.
    EXPECT_EQ(raw.output, line + "\r");
    tool::program_run stripped = run("--strip-cr --args 1,2,0xfffffffe,0x80000000 " + kernel);
    EXPECT_EQ(stripped.output, line);
    // One summary line.
    EXPECT_EQ(std::count(raw.errors.begin(), raw.errors.end(), '\n'), 1);
}

TEST_F(Command, ReportAndDumpFiles) {
    const fs::path report = folder_ / "report.json";
    const fs::path dump = folder_ / "dump.bin";
    // The --dump argument is address, length and file, joined by colons. These 12 bytes are the
    // three words the program stores, read through the uncached window after the run.
    tool::program_run r = run("--report " + report.string() + " --dump 0xa0100000:12:" + dump.string() +
                        " " + testing::fixture_path("sim_alias"));
    EXPECT_EQ(r.status, 1);
    nlohmann::json json = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(json.at("end"), "halt");
    // alias.S: eleven instructions, then `b .` and its delay slot once, in the
    // same block, before the self-branch starts a block of its own.
    EXPECT_EQ(json.at("instructions"), 13);
    EXPECT_TRUE(json.at("entry").is_null());
    // The words are in big-endian order: 0x11223344, then 0x11223345 twice.
    EXPECT_EQ(read_file(dump), std::string("\x11\x22\x33\x44\x11\x22\x33\x45\x11\x22\x33\x45", 12));
}

// A console that cannot reach standard output (a full disk, a closed
// standard output, a pipe whose reader has gone) is said in one line after
// the summary, the report is still written, and the run ends with status 4.
TEST_F(Command, AConsoleThatCannotBeWrittenEndsWithStatusFour) {
    const fs::path report = folder_ / "report.json";
    // The words are put together here because run() has no way to pass an output descriptor. No
    // instruction limit is given; the program halts by itself after sending "abc".
    const std::vector<std::string> words{TERVANE_SIM_PATH, "--uart-busy", "0", "--report", report.string(),
                                         testing::fixture_path("sim_uart_unpolled")};
    // On Linux each write to /dev/full fails with ENOSPC, which stands in for a full disk without
    // filling one.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int gone[2];
    // Closing the read end leaves a pipe whose writes fail with EPIPE. Such a write also raises
    // SIGPIPE, so the expected status 4 and message require that the signal does not kill the
    // program first.
    ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
    ::close(gone[0]);
    struct output_case {
        const char* name;
        int output;
        const char* reason;
    };
    const output_case cases[] = {
        {"a full disk", full, "No space left on device"},
        {"standard output closed", tool::closed_output, "Bad file descriptor"},
        {"a pipe without its reader", gone[1], "Broken pipe"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three cases share one report path. Without the removal, a report left by the
        // previous case could pass for this one's.
        fs::remove(report);
        const tool::program_run r = tool::run_program(words, {.output = c.output});
        EXPECT_EQ(r.status, 4) << r.errors;
        // rfind with position 0 matches at the very start, so the halt summary has to be the first
        // thing on standard error.
        EXPECT_EQ(r.errors.rfind("tervane-sim: halt at", 0), 0u) << r.errors;
        // The newline in front of the message proves that it starts a line of its own; with the
        // count of two below, nothing else is printed.
        EXPECT_NE(r.errors.find(std::string("\ntervane-sim: cannot write the console to standard output: ") +
                                c.reason + "\n"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 2) << r.errors;
        EXPECT_EQ(nlohmann::json::parse(read_file(report)).at("console"), "abc");
    }
    ::close(full);
    ::close(gone[1]);
}

// Outputs are written through their links, which stay; a name of 250
// characters gets its part file too.
TEST_F(Command, WritesOutputsThroughLinksAndUnderLongNames) {
    fs::create_directory(folder_ / "real");
    // A relative link target is resolved from the link's own folder, so this names
    // folder_/real/report.json whatever the working directory is.
    fs::create_symlink("real/report.json", folder_ / "report.json");
    // Linux file systems commonly limit a name to 255 bytes, so a part file named by adding more
    // than five characters to this name could not be created.
    const std::string long_name = std::string(250, 'd');
    tool::program_run r = run("--args 0,1,2,3 --report " + (folder_ / "report.json").string() +
                              " --dump 0x80060000:8:" + (folder_ / long_name).string() + " " +
                              testing::fixture_path("sim_ends"));
    EXPECT_EQ(r.status, 1) << r.errors;
    // read_symlink throws if the path is no longer a link, so a report renamed over the link would
    // fail here.
    EXPECT_EQ(fs::read_symlink(folder_ / "report.json"), "real/report.json");
    EXPECT_EQ(nlohmann::json::parse(read_file(folder_ / "real" / "report.json")).at("end"), "halt");
    const tool::bytes image = testing::fixture_image("sim_ends");
    EXPECT_EQ(read_file(folder_ / long_name), std::string(image.begin(), image.begin() + 8));
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_.path()))
        names.push_back(entry.path().lexically_relative(folder_.path()).string());
    // Directory iteration has no defined order, so the names are sorted to match the expected
    // list, which is written in sorted order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{long_name, "real", "real/report.json", "report.json"}))
        << "no part file is left";
}

// LEN is a size like every size: 4K is 4096 bytes, 0x10 sixteen.
TEST_F(Command, DumpLengthsAreSizes) {
    const fs::path kib = folder_ / "kib.bin";
    const fs::path hex = folder_ / "hex.bin";
    tool::program_run r = run("--args 0,1,2,3 --dump 0x80060000:4K:" + kib.string() + " --dump 0x80060000:0x10:" +
                              hex.string() + " " + testing::fixture_path("sim_ends"));
    EXPECT_EQ(r.status, 1) << r.errors;
    const tool::bytes image = testing::fixture_image("sim_ends");
    const std::string dumped = read_file(kib);
    // Decimal 4096 rules out a suffix that is ignored or read as 4000. The next check uses the
    // shorter dump, taken from the same address, as the prefix of this one.
    ASSERT_EQ(dumped.size(), 4096u);
    EXPECT_EQ(dumped.substr(0, 16), read_file(hex));
    EXPECT_EQ(read_file(hex), std::string(image.begin(), image.begin() + 16));
}

// The fixture's ELF moved to 0x80100000: its segment's addresses and the entry
// rewritten (the program runs anywhere: it only branches).
fs::path elf_linked_at_0x80100000(const fs::path& folder) {
    std::string path = testing::fixture_path("sim_ends");
    // Swaps the last four characters, so the fixture path must end in a dot and a three-letter
    // extension, with the ELF beside it under the same name.
    path.replace(path.size() - 4, 4, ".elf");
    tool::bytes elf = tool::read_file(path, {1u << 20, "1 MiB"});
    const auto put = [&](std::size_t at, std::uint32_t value) {
        // Stores the value in big-endian order with shifts of 24, 16, 8 and 0: 0x80100000 becomes
        // 80 10 00 00. at() throws if the offset lies outside the file.
        for (std::size_t i = 0; i < 4; ++i) elf.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    const std::uint32_t phoff = tool::big_endian(elf, 28);
    const std::uint32_t phentsize = tool::big_endian(elf, 42, 2);
    // Parsed before the rewriting, and used for the segment types. Index i also locates the header
    // in the file, so the parsed list must keep the program headers' order: with a table at 52 and
    // 32-byte entries, p_vaddr of header 0 is at 60.
    const tool::elf_file parsed = tool::read_elf(elf);
    for (std::size_t i = 0; i < parsed.segments.size(); ++i) {
        if (parsed.segments[i].type != tool::elf_load_segment) continue;
        put(phoff + i * phentsize + 8, 0x80100000);   // p_vaddr
        put(phoff + i * phentsize + 12, 0x00100000);  // p_paddr
    }
    // The entry has to move together with the segment, because an ELF whose entry is not the
    // segment's first byte is refused.
    put(24, 0x80100000);  // e_entry
    tool::write_file(folder / "moved.elf", elf);
    return folder / "moved.elf";
}

// The firmware zeroes a segment's memory beyond its file bytes; RAM past it
// keeps its fill. The fixture's segment is given 16 bytes more in memory.
TEST_F(Command, ZeroesTheMemoryBeyondASegmentsFileBytes) {
    std::string path = testing::fixture_path("sim_ends");
    path.replace(path.size() - 4, 4, ".elf");
    tool::bytes elf = tool::read_file(path, {1u << 20, "1 MiB"});
    const tool::elf_file parsed = tool::read_elf(elf);
    // The rewriting below goes to the first program header, so that one must be the loadable
    // segment.
    ASSERT_EQ(parsed.segments.at(0).type, tool::elf_load_segment);
    const std::uint32_t file_size = parsed.segments[0].file_size;
    const std::uint32_t phoff = tool::big_endian(elf, 28);
    // Offset 20 in a program header is p_memsz. Raising it while p_filesz stays the same asks for
    // 16 bytes of memory that have no bytes in the file.
    for (std::size_t i = 0; i < 4; ++i)
        elf.at(phoff + 20 + i) = static_cast<std::uint8_t>((file_size + 16) >> (24 - 8 * i));
    tool::write_file(folder_ / "longer.elf", elf);
    const std::uint32_t end = 0x80060000 + file_size;
    tool::program_run r = run("--args 0,1,2,3 --dump " + tool::hex_word(end) + ":32:" +
                              (folder_ / "after.bin").string() + " " + (folder_ / "longer.elf").string());
    EXPECT_EQ(r.status, 1) << r.errors;
    // The 32 bytes dumped from the end of the file bytes are 16 zeros, then four untouched fill
    // words. Zeroing too little or too much would move that boundary.
    EXPECT_EQ(read_file(folder_ / "after.bin"), std::string(16, '\0') + std::string("\xde\xad\xbe\xef", 4) +
                                                     std::string("\xde\xad\xbe\xef\xde\xad\xbe\xef"
                                                                 "\xde\xad\xbe\xef", 12));
}

// An ELF is placed where its segment is linked; --load-address places a raw
// image, and with an ELF linked elsewhere it is refused.
TEST_F(Command, PlacesAnElfWhereItIsLinked) {
    const std::string moved = elf_linked_at_0x80100000(folder_.path()).string();
    const std::string raw = testing::fixture_path("sim_ends");
    struct placement {
        std::string arguments;
        int status;
        const char* summary;
    };
    // The halt address shows where the image was placed. The summaries leave out its last two
    // digits, so a halt within the first 256 bytes after 0x80100000 or 0x80060000 matches. In the
    // second row the option agrees with the ELF's own address and is accepted.
    const placement cases[] = {
        {"--args 0,1,2,3 " + moved, 1, "tervane-sim: halt at 0x801000"},
        {"--args 0,1,2,3 --load-address 0x80100000 " + moved, 1, "tervane-sim: halt at 0x801000"},
        {"--args 0,1,2,3 --load-address 0x80100000 " + raw, 1, "tervane-sim: halt at 0x801000"},
        {"--args 0,1,2,3 " + raw, 1, "tervane-sim: halt at 0x800600"},
        {"--args 0,1,2,3 --load-address 0x80060000 " + moved, 4,
         "is an ELF linked at 0x80100000, not at --load-address 0x80060000; give the raw image to place it elsewhere"},
    };
    for (const placement& c : cases) {
        SCOPED_TRACE(c.arguments);
        tool::program_run r = run(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.errors.find(c.summary), std::string::npos) << r.errors;
    }
}

}  // namespace
}  // namespace tervane::sim
