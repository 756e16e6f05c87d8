// tervane-sim: boots an image on the simulated board. Console bytes go to
// standard output, a one-line summary to standard error; the exit status tells
// how the run ended (README.md). The whole command is checked before anything
// runs: a refusal exits 4 with one line, no console byte and no file written.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "boot/loader_messages.h"
#include "tools/sim/board_simulator.h"
#include "tools/sim/sim_report.h"
#include "tools/tool_support/board_limits.h"
#include "tools/tool_support/command_line.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/hex.h"
#include "tools/tool_support/numbers.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/signal_cleanup.h"
#include "tools/tool_support/standard_streams.h"

namespace {

using namespace tervane::sim;
namespace tool = tervane::tool;
using tervane::kseg0_base;
using tervane::kseg1_base;
using tool::hex_word;

// Not one of the run's ends: the command line or the image was refused, or
// after the run an output (console, report, dump) could not be written.
constexpr int setup_failure = 4;

constexpr const char* description =
    "tervane-sim [options] IMAGE\n"
    "Boots IMAGE on the simulated board. IMAGE is an ELF executable, whose one loadable\n"
    "segment is placed where it is linked (a word-aligned KSEG0 address), its memory\n"
    "beyond the file bytes zeroed, and entered at its first byte; or a raw image, placed\n"
    "at --load-address. It may be at most as large as RAM (an ELF 16 MiB more).\n";

constexpr const char* footer =
    "Numbers are decimal or 0x hexadecimal: no sign, no white space, no leading zero,\n"
    "nothing after the digits but a size's K or KiB (x 1024) or M or MiB (x 1048576).\n"
    "Before the run every option is checked, each --dump range must lie in RAM, and\n"
    "--report and --dump files must go to existing folders, name neither IMAGE nor\n"
    "each other, and be new or regular files (a link is written through); their part\n"
    "files are made then, and put in place after the run, all of them or none.\n"
    "Exit status: 0 kernel entered, 1 loader halted, 2 fault, 3 budget exhausted,\n"
    "4 command line or image refused (nothing run, nothing written), or after the run\n"
    "the console, the report or a dump could not be written (said on standard error).";

// One --dump as parsed. The address is still a KSEG0 or KSEG1 address, and the range is held
// against RAM only in check_outputs, which quotes `text` in its refusal.
struct dump_request {
    std::string text;  // as given
    std::uint32_t address;
    std::uint32_t length;
    std::string file;
};

// The board as the command sets it up before its options: the library's
// defaults, and the loader's console texts around the kernel's decoding as the
// markers that the report's decode_instructions is counted between.
board_config command_defaults() {
    board_config config;
    config.decode_markers = {decompressing, done};
    return config;
}

// What parse fills in and main acts on. load_address_given tells an address the user typed from
// the default in config, which an ELF may replace without complaint.
struct options {
    board_config config = command_defaults();
    std::string image;
    std::string report;
    std::vector<dump_request> dumps;
    bool strip_cr = false;
    bool load_address_given = false;
};

constexpr const char* output_accepted = "a file name in an existing folder";

// The upper bound keeps the value within 32 bits, so the cast loses nothing. The number_error it
// throws does not say which part of an option was wrong; callers with several parts add that.
std::uint32_t word(const std::string& text) {
    return static_cast<std::uint32_t>(tool::parse_number(text, 0, 0xffffffff));
}

// A word or a size that is one part of an option's text, refused with the
// whole text.
std::uint32_t word_in(const std::string& whole, const char* part, const std::string& text) {
    try {
        return word(text);
    } catch (const tool::number_error& e) {
        throw tool::command_line_error(tool::in_quotes(whole) + ": " + part + " " + e.what());
    }
}

// The limit here is the largest RAM there can be, not the RAM of this run: --ram-size may come
// later on the command line, so the real range check waits for check_outputs.
std::uint32_t size_in(const std::string& whole, const char* part, const std::string& text) {
    try {
        return static_cast<std::uint32_t>(tool::parse_size(text, 0, tool::largest_ram));
    } catch (const tool::number_error& e) {
        throw tool::command_line_error(tool::in_quotes(whole) + ": " + part + " " + e.what());
    }
}

// What --uart-busy takes besides a number.
constexpr const char* seed_rule = "random:SEED with SEED 0 to 0xffffffff";

// "random:SEED" gives the seed; anything else nothing.
std::optional<std::uint32_t> random_seed(const std::string& text) {
    // rfind from position 0 can match only at the start, so this is a prefix test. Text with the
    // prefix but a bad SEED is refused by word_in and does not come back as nothing, so callers do
    // not go on to try it as another form.
    if (text.rfind("random:", 0) != 0) return std::nullopt;
    return word_in(text, "SEED", text.substr(7));
}

// Empty parts are kept, so that a caller can count them: "1,,2" gives three parts with an empty
// middle one, "1," gives two, and empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(by, start);
        // For the last part `at` is npos, and substr cuts the huge count off at the end of the
        // text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// False when --help was asked for; command_line_error for a line not taken.
bool parse(int argc, char** argv, options& o) {
    // The handlers below hold references to `o` and to locals of this function, so line.parse must
    // run before it returns. They check what one option's text can show; checks that need another
    // option or the file system come later, in check_outputs and main.
    tool::command_line line("tervane-sim", description, footer);
    line.option("--ram-size", "SIZE",
                "RAM from physical 0: 4 KiB to 256 MiB in whole 4 KiB pages (default 64 MiB)",
                [&](const std::string& text) { o.config.ram_bytes = tool::parse_ram_size(text); });
    line.option("--load-address", "ADDR",
                "where the firmware places a raw image: a word-aligned KSEG0 address\n"
                "(default 0x80060000); an ELF is placed where it is linked, and giving\n"
                "another address with it is refused",
                [&](const std::string& text) {
                    const std::string accepted = "a word-aligned KSEG0 address from " + hex_word(kseg0_base) +
                                                 " to " + hex_word(highest_load_address);
                    std::uint32_t address = 0;
                    try {
                        address = static_cast<std::uint32_t>(
                            tool::parse_number(text, kseg0_base, highest_load_address));
                    } catch (const tool::number_error& e) {
                        // The parser's account of the problem is kept, but its accepted range is
                        // replaced by one that also says the address must be word-aligned.
                        throw tool::number_error(e.problem, accepted);
                    }
                    // An address can lie in the range and still fail here, as 0x80060002 does.
                    if (!is_load_address(address))
                        throw tool::number_error(tool::in_quotes(text) + " is not word-aligned", accepted);
                    o.config.load_address = address;
                });
    line.option("--args", "A0,A1,A2,A3",
                "the firmware's argument words, each 0 to 0xffffffff\n"
                "(default 0x1a2b3c4d,0x5e6f7081,0x92a3b4c5,0xd6e7f809)",
                [&](const std::string& text) {
                    const std::vector<std::string> parts = split(text, ',');
                    // The count is checked first, so that parts[k] below exists for each of the
                    // four arguments.
                    if (parts.size() != 4)
                        throw tool::command_line_error("takes four words A0,A1,A2,A3, not " + tool::in_quotes(text));
                    for (std::size_t k = 0; k < 4; ++k) {
                        try {
                            o.config.arguments[k] = word(parts[k]);
                        } catch (const tool::number_error& e) {
                            // The message names the word at fault: "1,2,x,4" is refused for A2,
                            // with the whole text quoted after it.
                            throw tool::number_error(e.problem + " (A" + std::to_string(k) + " of " +
                                                         tool::in_quotes(text) + ")",
                                                     e.accepted);
                        }
                    }
                });
    line.option("--status", "VALUE", "CP0 Status at entry, 0 to 0xffffffff (default: the CPU's reset value)",
                [&](const std::string& text) { o.config.status = word(text); });
    line.option("--config-k0", "K", "Config.K0 at entry, 0 to 7 (default: the reset value)",
                [&](const std::string& text) {
                    // Giving 0 is not the same as leaving the option out: a value of 0 makes
                    // firmware_code write the field, while an unset one leaves the reset value.
                    o.config.config_k0 = static_cast<std::uint32_t>(tool::parse_number(text, 0, 7));
                });
    line.option("--fill", "KIND", "RAM contents before the image: pattern, zero or random:SEED (default pattern)",
                [&](const std::string& text) {
                    if (text == "pattern") {
                        o.config.fill = fill_kind::pattern;
                    } else if (text == "zero") {
                        o.config.fill = fill_kind::zero;
                    } else if (const auto seed = random_seed(text)) {
                        // The fill kind and its seed are set together; prepare_ram reads the seed
                        // into its generator, so the same SEED gives the same RAM contents on each
                        // run.
                        o.config.fill = fill_kind::random;
                        o.config.fill_seed = *seed;
                    } else {
                        throw tool::command_line_error(tool::in_quotes(text) + " is not a fill; accepted: pattern, "
                                                       "zero or " + seed_rule);
                    }
                });
    line.option("--uart-busy", "N|random:SEED",
                "status bit 0x20 clear for N reads (0 to 0xffffffff) after reset and after\n"
                "each store, or for 0 to 7 reads drawn from SEED (default 1)",
                [&](const std::string& text) {
                    if (const auto seed = random_seed(text)) {
                        // The seed form ends here; falling through would hand "random:SEED" to the
                        // number parser, which would refuse it.
                        o.config.uart_busy_seed = *seed;
                        return;
                    }
                    try {
                        o.config.uart_busy_reads = word(text);
                    } catch (const tool::number_error& e) {
                        // The parser knows only of the number form, so the seed form is added to
                        // what it says is accepted.
                        throw tool::number_error(e.problem, e.accepted + ", or " + seed_rule);
                    }
                });
    line.flag("--run-kernel", "let the kernel run on until it halts", o.config.run_kernel);
    line.option("--max-instructions", "N", "instruction budget, 0 to 2^64 - 1 (default 4000000000)",
                [&](const std::string& text) {
                    o.config.max_instructions = tool::parse_number(text, 0, UINT64_MAX);
                });
    line.flag("--strip-cr", "drop carriage returns from the console output", o.strip_cr);
    line.option("--report", "FILE", "write the run's JSON report", [&](const std::string& text) {
        // Only the text is checked here; whether the folder exists and the file may be written is
        // left to check_output_place, once the whole line has been read.
        tool::check_output_text(text, output_accepted);
        o.report = text;
    });
    line.repeated_option("--dump", "ADDR:LEN:FILE",
                         "save LEN bytes (a size, such as 4K) of RAM from the KSEG0 or KSEG1\n"
                         "address ADDR after the run; the range must lie in RAM",
                         [&](const std::string& text) {
                             const std::size_t first = text.find(':');
                             // A missing first colon is passed on as npos, since npos + 1 would
                             // wrap to 0 and start the search over. Only the first two colons
                             // divide the text, so FILE may hold more: "0x80060000:4K:a:b" saves
                             // to "a:b".
                             const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
                             if (second == std::string::npos)
                                 throw tool::command_line_error(tool::in_quotes(text) + " is not ADDR:LEN:FILE");
                             const std::string file = text.substr(second + 1);
                             try {
                                 tool::check_output_text(file, output_accepted);
                             } catch (const tool::command_line_error& e) {
                                 throw tool::command_line_error(tool::in_quotes(text) + ": its FILE " + e.what());
                             }
                             // The braces evaluate in order, so a bad ADDR is reported before a
                             // bad LEN.
                             o.dumps.push_back({text, word_in(text, "ADDR", text.substr(0, first)),
                                                size_in(text, "LEN", text.substr(first + 1, second - first - 1)),
                                                file});
                         });
    // The option is worded as a negative, so it sets a local that is inverted into
    // config.cache_model after parsing.
    bool no_cache_model = false;
    line.flag("--no-cache-model", "benchmark aid: no cache checks at all", no_cache_model);
    line.argument("IMAGE", "the image to boot", [&](const std::string& text) { o.image = text; });
    if (!line.parse(argc, argv)) {
        // Help is a normal result on standard output: main returns 0 on false, before any image is
        // looked at.
        std::cout << line.help();
        return false;
    }
    o.config.cache_model = !no_cache_model;
    o.load_address_given = line.given("--load-address");
    if (o.image.empty()) throw tool::command_line_error("give the IMAGE to boot (see --help)");
    return true;
}

// The checks that need the file system or the RAM size: each dump's range,
// every output's place, and no output that is the image or another output.
void check_outputs(const options& o) {
    // The ranges are tested against the final ram_bytes, so --dump and --ram-size may come in
    // either order.
    for (const dump_request& d : o.dumps) {
        if (!in_ram(o.config.ram_bytes, d.address, d.length))
            throw setup_error("--dump " + tool::in_quotes(d.text) + ": " + hex_word(d.address) + "+" +
                              std::to_string(d.length) +
                              " is not in the " + tool::size_text(o.config.ram_bytes) +
                              " of RAM (from " + hex_word(kseg0_base) + ", or " + hex_word(kseg1_base) +
                              " uncached)");
    }
    std::vector<std::pair<std::string, std::string>> outputs;  // option, file
    if (!o.report.empty()) outputs.emplace_back("--report", o.report);
    for (const dump_request& d : o.dumps) outputs.emplace_back("--dump", d.file);
    std::vector<std::filesystem::path> targets;  // behind any link
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [option, file] = outputs[i];
        try {
            // One target is added per pass, so targets[i] belongs to outputs[i] in the comparisons
            // below. A refusal throws, so no index is skipped.
            targets.push_back(tool::check_output_place(file));
        } catch (const tool::tool_error& e) {
            throw setup_error(option + " " + e.what());
        }
        if (tool::same_file(targets[i], o.image))
            throw setup_error(option + " " + tool::in_quotes(file) + " is IMAGE " + tool::in_quotes(o.image) +
                              "; give another file");
        // Comparing only with earlier outputs covers each pair once: with three outputs, 1 with 0,
        // then 2 with 0 and 2 with 1. The message names the later option first.
        for (std::size_t k = 0; k < i; ++k)
            if (tool::same_output(targets[i], targets[k]))
                throw setup_error(option + " " + tool::in_quotes(file) + " is also " + outputs[k].first + " " +
                                  tool::in_quotes(outputs[k].second) + "; give each output its own file");
    }
}

// Each output's part file, made before the run (the places are checked).
void reserve_outputs(const options& o, tool::output_files& outputs) {
    // The same files as in check_outputs, each failure prefixed with its option. It is a
    // setup_error, so main ends with status 4 before the board runs.
    const auto reserve = [&](const char* option, const std::string& file) {
        try {
            outputs.reserve(file);
        } catch (const tool::tool_error& e) {
            throw setup_error(option + std::string(" ") + e.what());
        }
    };
    if (!o.report.empty()) reserve("--report", o.report);
    for (const dump_request& d : o.dumps) reserve("--dump", d.file);
}

// The console on standard output; the system's reason when it cannot all be
// written (a full disk, a closed or broken pipe), else nothing.
std::optional<std::string> write_console(const std::string& console, bool output_closed) {
    // With nothing to print, a closed standard output is no failure, as no byte is lost.
    if (console.empty()) return std::nullopt;
    // The stream was closed when the program started, so the write is not tried and the reason is
    // the one the system gives for a bad descriptor.
    if (output_closed) return std::strerror(EBADF);
    // write_all's nonzero result is an error number, which strerror turns into the reason.
    if (const int error = tool::write_all(STDOUT_FILENO, {reinterpret_cast<const std::uint8_t*>(console.data()),
                                                          console.size()}))
        return std::strerror(error);
    return std::nullopt;
}

// The one line for standard error. The a0 to a3 part appears only when the result holds entry
// registers, so its absence also tells something.
std::string summary(const board_result& r) {
    std::string line = "tervane-sim: " + std::string(end_name(r.end)) + " at " + hex_word(r.pc) + ": " +
                       r.reason;
    if (r.entry) {
        const auto& a = *r.entry;
        line += "; entry a0=" + hex_word(a[0]) + " a1=" + hex_word(a[1]) + " a2=" + hex_word(a[2]) +
                " a3=" + hex_word(a[3]);
    }
    line += "; " + std::to_string(r.instructions) + " instructions";
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    // This comes before any file is opened: the system gives a new file the lowest free
    // descriptor, so with standard output closed, an output file could take its number and receive
    // the console bytes.
    const tool::closed_streams closed = tool::hold_standard_streams();
    // A reader that goes away is a failed write, reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
    // Set up before reserve_outputs makes the first part file.
    tool::remove_on_signals();
    options o;
    try {
        if (!parse(argc, argv, o)) return 0;
        // The outputs are checked before the image is read, so when both are wrong the output is
        // the one reported.
        check_outputs(o);
        board_image image = load_image_file(o.image, o.config.ram_bytes);
        // An ELF brings its own address; a raw image has none and keeps the one in config, given
        // or default.
        if (image.linked_address) {
            // Giving the address the ELF is linked at is accepted; only a different one is
            // refused. Without the flag, the default address would refuse an ELF linked anywhere
            // else.
            if (o.load_address_given && o.config.load_address != *image.linked_address)
                throw setup_error("IMAGE " + tool::in_quotes(o.image) + " is an ELF linked at " +
                                  hex_word(*image.linked_address) +
                                  ", not at --load-address " + hex_word(o.config.load_address) +
                                  "; give the raw image to place it elsewhere");
            o.config.load_address = *image.linked_address;
        }
        // An optional lets the board be built inside its own try, where a refusal gets the image's
        // name, and still live on for the run and the dumps below.
        std::optional<board_simulator> board;
        try {
            board.emplace(o.config, image.bytes, image.zeroed_after);
        } catch (const setup_error& e) {
            throw setup_error("IMAGE " + tool::in_quotes(o.image) + ": " + e.what());
        }
        tool::output_files outputs;
        // Made after the board has accepted the image and before the run, so that a refused image
        // makes no part file and an output that cannot be made is found before a long run, not
        // after it.
        reserve_outputs(o, outputs);
        board_result result = board->run();

        // Carriage returns are dropped from a copy; the report below is built from the result,
        // whose console text is left whole.
        std::string console = result.console;
        if (o.strip_cr) std::erase(console, '\r');
        // A failed write is kept, not thrown, so that the summary, the report and the dumps are
        // still produced.
        const std::optional<std::string> console_failure = write_console(console, closed.output);
        std::cerr << summary(result) << "\n";
        if (console_failure)
            std::cerr << "tervane-sim: cannot write the console to standard output: " << *console_failure << "\n";

        if (!o.report.empty()) {
            const std::string text = report_json(result).dump(2) + "\n";
            outputs.add(o.report, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        }
        // The bytes are read from the board's RAM as the run left it, so the board must still
        // exist here.
        for (const dump_request& d : o.dumps) outputs.add(d.file, board->read_memory(d.address, d.length));
        // The commit follows the last add, so an exception while building the report or reading a
        // dump leaves before any output is put in place.
        outputs.commit();
        // A console failure outweighs the run's own end: even a run that entered the kernel exits
        // 4, not 0.
        return console_failure ? setup_failure : exit_status(result.end);
    } catch (const std::exception& e) {
        // Refusals before the run and failures of the report or dumps after it both end here with
        // one line and status 4; in the second case the console and the summary have already been
        // written.
        std::cerr << "tervane-sim: " << e.what() << "\n";
        return setup_failure;
    }
}
