// tervane-mkimage: packs a kernel into the loader's image.
//
//   tervane-mkimage (--kernel FILE | --payload FILE) -o PREFIX [options]
//
// Writes PREFIX.bin (the raw image, linked for 0x81800000) and PREFIX.elf (the
// same bytes as one loadable segment at 0x80060000), both or neither. First the
// whole command line is checked (a refusal exits 2), then the outputs' places
// (their part files made there), the input, and each step (a refusal exits 1).
// A refusal prints one line and leaves every file as it was; so does a run
// ended by SIGINT, SIGTERM or SIGHUP.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/mkimage/image_packer.h"
#include "tools/tool_support/board_limits.h"
#include "tools/tool_support/command_line.h"
#include "tools/tool_support/numbers.h"
#include "tools/tool_support/files.h"
#include "tools/tool_support/output_files.h"
#include "tools/tool_support/signal_cleanup.h"
#include "tools/tool_support/standard_streams.h"

namespace {

namespace fs = std::filesystem;
using namespace tervane::packer;
namespace tool = tervane::tool;

constexpr int refused_input = 1;
constexpr int refused_command_line = 2;

// The boards' smallest RAM.
constexpr std::uint32_t default_ram_size = 32u << 20;

constexpr const char* description =
    "tervane-mkimage (--kernel FILE | --payload FILE) -o PREFIX [options]\n"
    "Packs a kernel into the loader's image: PREFIX.bin, the raw image linked for\n"
    "0x81800000, and PREFIX.elf, the same bytes as one loadable segment at 0x80060000.\n";

// The exit statuses spelled out here repeat refused_input and refused_command_line above, and the
// read limits and ranges in the option texts are typed by hand too, so a change to a constant or a
// bound has to be carried into the help.
constexpr const char* footer =
    "Numbers are decimal or 0x hexadecimal: no sign, no white space, no leading zero,\n"
    "nothing after the digits but a size's K or KiB (x 1024) or M or MiB (x 1048576).\n"
    "Exit status: 0 both files written; 1 an input, an output's place or a step refused;\n"
    "2 the command line refused. A refused run writes nothing and changes no file,\n"
    "nor does one ended by SIGINT, SIGTERM or SIGHUP.";

// Filled by parse and read by main. The optionals tell an option not given from one given. Once
// parse returns true, exactly one of kernel and payload is set and prefix is set, which is why
// main dereferences them without a test.
struct arguments {
    std::optional<fs::path> kernel;
    std::optional<fs::path> payload;
    std::optional<std::string> prefix;
    compression_settings compression;
    // The values alone cannot show whether an option was used, since --lc 1 equals the default;
    // this name lets parse refuse such an option beside --payload and say which one it was.
    std::optional<std::string> compression_option;  // the first one given
    std::uint32_t ram_size = default_ram_size;
    bool no_checks = false;
};

// False when --help was asked for; command_line_error for a line not taken.
bool parse(int argc, char** argv, arguments& a) {
    tool::command_line line("tervane-mkimage", description, footer);
    // Builds the callback for one numeric option. The name and bound are captured by value because
    // they are gone once this lambda returns; the field is captured by reference and refers into
    // the caller's arguments, which outlive the parsing.
    const auto compression_number = [&](const char* name, std::uint32_t& field, std::uint64_t high) {
        return [&a, &field, name, high](const std::string& text) {
            field = static_cast<std::uint32_t>(tool::parse_number(text, 0, high));
            if (!a.compression_option)
                a.compression_option = name;
        };
    };
    line.option("--kernel", "FILE",
                "a raw kernel binary of at most 0x017a0000 bytes, or an ELF vmlinux (an\n"
                "executable whose loadable segments do not overlap) linked at 0x80060000\n"
                "whose entry point is its first byte or the target of a first\n"
                "instruction j or b (beq $0,$0); compressed as an LZMA-alone stream with\n"
                "its real size",
                [&](const std::string& text) { a.kernel = text; });
    line.option("--payload", "FILE",
                "a prepared LZMA-alone stream of at most 0x017a0000 bytes with the real\n"
                "size in its header; decoded once with the loader's own decoder to\n"
                "check that it decodes to that size, then packed as it is",
                [&](const std::string& text) { a.payload = text; });
    line.option("-o", "PREFIX",
                "writes PREFIX.bin and PREFIX.elf, both or neither, in place of any\n"
                "earlier pair (through a link, the file it names); PREFIX's folder must\n"
                "exist and neither file may be an input, a folder or a device",
                [&](const std::string& text) {
                    tool::check_output_text(text, "a PREFIX, such as out/image for out/image.bin and out/image.elf");
                    a.prefix = text;
                });
    line.option("--lc", "N", "literal context bits for --kernel, 0 to 8 (default 1); lc + lp at most 4",
                compression_number("--lc", a.compression.lc, 8));
    line.option("--lp", "N", "literal position bits for --kernel, 0 to 4 (default 2)",
                compression_number("--lp", a.compression.lp, 4));
    line.option("--pb", "N", "position bits for --kernel, 0 to 4 (default 2)",
                compression_number("--pb", a.compression.pb, 4));
    line.option("--preset", "N[e]", "liblzma preset for --kernel, 0 to 9, e for extreme (default 9e)",
                [&](const std::string& text) {
                    // The bool counts as 0 or 1 in the length below: "9e" gives extreme and
                    // substr(0, 1), so "9"; "6" gives no extreme and the whole "6". The empty test
                    // comes first because back() on an empty string is undefined.
                    const bool extreme = !text.empty() && text.back() == 'e';
                    try {
                        a.compression.preset =
                            static_cast<std::uint32_t>(tool::parse_number(text.substr(0, text.size() - extreme), 0, 9));
                    } catch (const tool::number_error&) {
                        // The message is built anew so that it quotes the text as typed, with its
                        // e, and states the rule with the suffix; parse_number saw the digits
                        // alone.
                        throw tool::number_error(tool::in_quotes(text) + " is not a preset",
                                                 tool::number_rule(0, 9) + ", then e for extreme or nothing");
                    }
                    // Assigned in both cases: --preset 9 without the e turns extreme off, although
                    // it is on by default.
                    a.compression.extreme = extreme;
                    if (!a.compression_option)
                        a.compression_option = "--preset";
                });
    // Only check_memory uses the value, so with --no-checks it is still parsed but has no effect.
    line.option("--ram-size", "SIZE",
                "the board's RAM from physical 0, for the memory check: 4 KiB to 256 MiB\n"
                "in whole 4 KiB pages (default 32 MiB)",
                [&](const std::string& text) { a.ram_size = tool::parse_ram_size(text); });
    line.flag("--no-checks",
              "pack the input as it is: skips the checks of a kernel's size and entry\n"
              "point, of a payload's header and decoding, and of the memory use. Still\n"
              "refused: an input that cannot be read or passes its read limit (a raw\n"
              "kernel 256 MiB, a payload 0x017a0000 bytes, an ELF 1 GiB); an ELF kernel\n"
              "that is malformed, not an executable, linked elsewhere than 0x80060000,\n"
              "with overlapping segments or spanning more than 0x017a0000 bytes; an image\n"
              "too large to link; and every refusal of an output",
              a.no_checks);
    // This stands before the tests for required options, so that --help works on a line that gives
    // nothing else.
    if (!line.parse(argc, argv)) {
        std::cout << line.help();
        return false;
    }

    // The two flags are equal when both options are given and when neither is, so one comparison
    // refuses both cases.
    if (a.kernel.has_value() == a.payload.has_value())
        throw tool::command_line_error("give exactly one of --kernel FILE and --payload FILE");
    if (!a.prefix)
        throw tool::command_line_error("give the output PREFIX with -o");
    if (a.payload && a.compression_option)
        throw tool::command_line_error(*a.compression_option +
                                       " applies to --kernel only: a --payload keeps its own properties");
    // Checked after the whole line is read, since either value may be a default: --lc 3 alone
    // meets the default lp of 2 and is refused at 5, while --lc 3 --lp 1 passes at 4. The message
    // names both for that reason.
    if (a.compression.lc + a.compression.lp > largest_lc_plus_lp)
        throw tool::command_line_error("--lc " + std::to_string(a.compression.lc) + " with --lp " +
                                       std::to_string(a.compression.lp) +
                                       ": lc + lp must be at most 4 (liblzma's LZMA-alone encoder)");
    return true;
}

// Hands the status back so that a caller can report and leave main in one return statement, which
// also runs the destructors of its locals.
int refuse(const std::string& text, int status) {
    std::cerr << "tervane-mkimage: " << text << "\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    tool::hold_standard_streams();
    // Has to be in place before the part files are reserved below, or a signal in between could
    // leave them behind.
    tool::remove_on_signals();
    arguments a;
    try {
        if (!parse(argc, argv, a))
            return 0;
    } catch (const tool::command_line_error& error) {
        return refuse(error.what(), refused_command_line);
    }
    const bool checks = !a.no_checks;
    const fs::path input = a.kernel ? *a.kernel : *a.payload;
    const std::string role = a.kernel ? "--kernel" : "--payload";
    // The suffix is appended to the string, not swapped for an extension: a PREFIX of out/v1.2
    // gives out/v1.2.bin and out/v1.2.elf.
    const fs::path bin = *a.prefix + ".bin", elf = *a.prefix + ".elf";

    try {
        // The outputs' places, then their part files, before any work.
        std::vector<fs::path> targets;
        // The .bin goes first, so its target is already in the list when the .elf is compared with
        // it.
        for (const fs::path& output : {bin, elf}) {
            fs::path target;
            try {
                target = tool::check_output_place(output);
            } catch (const tool::tool_error& error) {
                return refuse(std::string("output ") + error.what(), refused_input);
            }
            // Compares the place check_output_place returned, not the name given. With --kernel
            // image.bin, -o image would otherwise replace the input.
            if (tool::same_file(target, input))
                return refuse("output " + tool::in_quotes(output.string()) + " is the file given by " + role + " " +
                                  tool::in_quotes(input.string()) + "; give -o a PREFIX that names no input",
                              refused_input);
            if (!targets.empty() && tool::same_output(target, targets.front()))
                return refuse("output " + tool::output_name(output, target) + " is also output " +
                                  tool::in_quotes(bin.string()) + "; give each its own file",
                              refused_input);
            targets.push_back(target);
        }
        // Declared outside the inner try blocks so that it lives through all the steps; each
        // refusal below returns before commit and so destroys it uncommitted.
        tool::output_files outputs;
        try {
            outputs.reserve(bin);
            outputs.reserve(elf);
        } catch (const tool::tool_error& error) {
            return refuse(std::string("output ") + error.what(), refused_input);
        }

        bytes file;
        try {
            // A kernel gets two limits because either a raw binary or an ELF file may be given;
            // leaving out the checks changes the raw one only.
            file = a.kernel ? tool::read_file(input, raw_kernel_limit(checks), elf_kernel_limit())
                            : tool::read_file(input, payload_limit());
        } catch (const tool::tool_error& error) {
            return refuse(role + " " + error.what(), refused_input);
        }
        bytes image;
        try {
            // Holds the input file at first. For --kernel it is replaced below by the compressed
            // stream, so from there on both inputs take the same path.
            bytes payload = std::move(file);
            if (a.kernel) {
                // Runs without the checks too, since an ELF file must be laid out as memory
                // contents before it can be compressed; the flag only drops its entry point test.
                const bytes kernel = kernel_contents(payload, checks);
                if (checks)
                    check_kernel(kernel);
                payload = compress_kernel(kernel, a.compression);
            }
            // Applies to a stream just compressed as well as to one given, and must precede
            // check_payload_decodes, which relies on a header that passed.
            if (checks)
                check_payload(payload);
            image = link_image(payload, default_toolchain());
            if (checks)
                check_memory(image, payload, a.ram_size);
            // Only a given payload is decoded; a kernel's stream was made by compress_kernel in
            // this same run.
            if (checks && a.payload)
                check_payload_decodes(payload);
        } catch (const packer_error& error) {
            // Only packer_error is caught here, to name the input it concerns; other exceptions go
            // on to the outer handler.
            return refuse(role + " " + tool::in_quotes(input.string()) + ": " + error.what(), refused_input);
        }
        try {
            outputs.add(bin, image);
            // The ELF is wrapped and both files are added before the commit, so a failure in
            // either leaves the pair uncommitted.
            outputs.add(elf, wrap_elf(image));
            outputs.commit();
        } catch (const tool::tool_error& error) {
            return refuse(std::string("output ") + error.what(), refused_input);
        }
    } catch (const std::exception& error) {
        // Takes what the inner handlers let through, such as std::bad_alloc, and ends with the
        // status of a refused step instead of terminating the program.
        return refuse(error.what(), refused_input);
    }
    return 0;
}
