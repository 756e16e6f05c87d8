// The system-test harness: files, programs, payloads, images and boots.

#include "tests/boot/boot_harness.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#include "tools/tool_support/files.h"
#include "tools/tool_support/hex.h"

namespace boot_test {

namespace {

using tervane::tool::hex;

// A report number: a JSON number, or a string in C notation ("0x80060000").
std::uint64_t number(const nlohmann::json& value) {
    if (value.is_number())
        return value.get<std::uint64_t>();
    // Base 0 lets the prefix choose the radix, so "0x80060000" is read as hexadecimal and "32" as
    // decimal, while a leading zero alone means octal: "010" gives 8.
    if (value.is_string())
        return std::stoull(value.get<std::string>(), nullptr, 0);
    throw std::runtime_error("report: not a number: " + value.dump());
}

// Tries the names in the order given and reads the first one present, so a report may spell a
// field either way. If none is there it throws with the whole object in the message, rather than
// passing a zero on to a test.
std::uint64_t number_at(const nlohmann::json& object, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (object.contains(name))
            return number(object.at(name));
    throw std::runtime_error("report: none of the expected fields in " + object.dump());
}

}  // namespace

// ---- Files ------------------------------------------------------------------------

bytes read_file(const fs::path& path) {
    return tervane::tool::read_file(path, {256u << 20, "256 MiB, more than any test file"});
}

// ---- Payloads -------------------------------------------------------------------

bytes liblzma_payload(std::span<const std::uint8_t> kernel, std::uint32_t preset) {
    bytes payload = lzma_test::liblzma_alone_encode(kernel, lzma_test::preset_settings(preset, 1, 2, 2));
    // The loader ends with its bad-size message when the header's size is left open (all ones), so
    // the real length has to be in place before the payload is packed.
    set_header_size(payload, kernel.size());
    return payload;
}

// The size goes into the header as given and is not compared with what the writer produced. Tests
// rely on that: the distance-error stream holds only a few symbols but is declared as 100 bytes,
// so the decoder still wants output when it meets the bad match.
bytes crafted_payload(lzma_test::lzma_parameters parameters, const lzma_test::symbol_writer& writer,
                      std::uint64_t size, bool as_read) {
    bytes payload = lzma_test::alone_header(parameters, 1u << 16, size);
    const bytes stream = as_read ? writer.stream_as_read() : writer.stream();
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

lzma_test::symbol_writer zero_kernel_writer(lzma_test::lzma_parameters parameters, std::uint32_t size) {
    lzma_test::symbol_writer writer(parameters);
    // A match of distance 1 repeats the byte before it, so one literal must come first. It
    // accounts for the 1 in size - 1, which is unsigned, so size must be at least 1.
    writer.literal(0);
    for (std::uint32_t left = size - 1; left > 0;) {
        // A match leaves at least two bytes; the last one may be cut by the size.
        const std::uint32_t length = std::min<std::uint32_t>(lzma_test::longest_match, std::max(left, 2u));
        writer.match(1, length);
        // For size 300, 299 bytes are left after the literal; with LZMA's longest match of 273 the
        // loop writes matches of 273 and 26. If a single byte is left, the match is still 2 long,
        // and min keeps the subtraction from wrapping below zero. The writer then holds one byte
        // more than size, and the size in the header cuts it off.
        left -= std::min(left, length);
    }
    return writer;
}

lzma_test::symbol_writer writer_ending_below_the_floor() {
    lzma_test::symbol_writer w({1, 2, 2});
    const std::string text = "the final check wants one byte more than the loop reads";
    for (int round = 0; round < 8; ++round) {
        // The range is tested after each literal, because an LZMA decoder refills it only before
        // the next bit: a range left below the floor means one more byte is due that the last
        // symbol did not need. At least nine literals are written before a stop is accepted.
        for (const char c : text) {
            w.literal(static_cast<std::uint8_t>(c));
            if (w.coder().range() < lzma_test::normalisation_floor && w.output().size() > 8)
                return w;
        }
    }
    throw std::runtime_error("no literal left the range below 2^24");
}

lzma_test::symbol_writer writer_with_distance_error() {
    lzma_test::symbol_writer w({1, 2, 2});
    w.literal('a');
    w.literal('b');
    // Distances count from 1, so with two bytes written 2 is the furthest valid one and 3 is the
    // smallest that fails.
    w.match(3, 4);
    return w;
}

// ---- Images ---------------------------------------------------------------------

std::vector<std::string> mkimage_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{TERVANE_MKIMAGE_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

program_run run_mkimage(const std::vector<std::string>& arguments) {
    return tervane::tool::run_program(mkimage_command(arguments), {.merge_errors = true});
}

packed_image pack_payload(const scratch_folder& folder, const std::string& name, const bytes& payload,
                          bool checked) {
    // The packer is given the output path without an extension and adds .bin and .elf itself. The
    // name therefore has to be unique within the folder, or a second image would use the same
    // three paths.
    const fs::path payload_file = folder / (name + ".lzma");
    write_file(payload_file, payload);
    std::vector<std::string> arguments{"--payload", payload_file.string(), "-o", (folder / name).string()};
    // Most tests pack payloads that are broken on purpose, such as an empty one or one with a
    // rejected properties byte. The packer's checks are turned off so that these reach the loader.
    if (!checked)
        arguments.push_back("--no-checks");
    const program_run run = run_mkimage(arguments);
    if (run.status != 0)
        throw std::runtime_error("tervane-mkimage failed: " + run.output);
    return {folder / (name + ".bin"), folder / (name + ".elf")};
}

// ---- Boots ------------------------------------------------------------------------

sim_result boot(const fs::path& image, const sim_options& options) {
    const fs::path folder = image.parent_path();
    // The stem drops the extension, so image.bin and image.elf both give image.boot.json. Boots of
    // the two must not overlap in time.
    const std::string stem = image.stem().string() + ".boot";
    const fs::path report = folder / (stem + ".json");
    std::vector<std::string> command{TERVANE_SIM_PATH,
                                     "--report", report.string(),
                                     "--fill", options.fill,
                                     "--uart-busy", options.uart_busy,
                                     "--max-instructions", std::to_string(options.max_instructions),
                                     "--ram-size", hex(options.ram_size)};
    // An option left unset adds no argument, which leaves the choice to the simulator's own
    // default.
    if (options.load_address)
        command.insert(command.end(), {"--load-address", hex(*options.load_address)});
    if (options.boot_arguments) {
        const auto& a = *options.boot_arguments;
        command.insert(command.end(),
                       {"--args", hex(a[0]) + "," + hex(a[1]) + "," + hex(a[2]) + "," + hex(a[3])});
    }
    if (options.status)
        command.insert(command.end(), {"--status", hex(*options.status)});
    if (options.config_k0)
        command.insert(command.end(), {"--config-k0", std::to_string(*options.config_k0)});
    if (options.run_kernel)
        command.push_back("--run-kernel");
    std::vector<fs::path> dump_files;
    for (const memory_dump& dump : options.dumps) {
        // The index is taken before the new path is added, so the files are numbered from 0 in the
        // order of options.dumps.
        dump_files.push_back(folder / (stem + ".dump" + std::to_string(dump_files.size())));
        command.insert(command.end(), {"--dump", hex(dump.address) + ":" + hex(dump.length) + ":" +
                                                     dump_files.back().string()});
    }
    command.push_back(image.string());

    // The console goes to stdout, the summary to stderr.
    const program_run run = tervane::tool::run_program(command);

    sim_result result;
    // A non-zero status does not throw here; it is handed to the test with the rest of the result.
    // Only a missing or unreadable report is an error of the harness.
    result.exit_status = run.status;
    result.console = run.output;
    result.log = run.errors;
    std::ifstream report_stream(report);
    if (!report_stream)
        throw std::runtime_error("tervane-sim wrote no report (status " + std::to_string(run.status) +
                                 "): " + result.log);
    // Fields read with at() are required, and a missing one throws.
    const nlohmann::json json = nlohmann::json::parse(report_stream);
    result.end = json.at("end").get<std::string>();
    result.pc = static_cast<std::uint32_t>(number(json.at("pc")));
    if (json.contains("reason") && json.at("reason").is_string())
        result.reason = json.at("reason").get<std::string>();
    const nlohmann::json& entry = json.at("entry");
    // A null entry leaves the four registers at zero. Otherwise they come from an array in order
    // or from an object with the keys a0 to a3.
    if (!entry.is_null())
        for (std::size_t i = 0; i < 4; ++i)
            result.entry[i] = static_cast<std::uint32_t>(
                entry.is_array() ? number(entry.at(i)) : number(entry.at("a" + std::to_string(i))));
    result.status = static_cast<std::uint32_t>(number(json.at("status")));
    result.config = static_cast<std::uint32_t>(number(json.at("config")));
    const nlohmann::json& instructions = json.at("instructions");
    result.instructions = instructions.is_object() ? number_at(instructions, {"total"}) : number(instructions);
    // Null when the console never showed "Decompressing kernel... " then "done!".
    const nlohmann::json& decode = json.at("decode_instructions");
    result.decode_instructions = decode.is_null() ? 0 : number(decode);
    result.stack_used = number(json.at("stack_used"));
    for (const nlohmann::json& pass : json.at("cache_passes")) {
        cache_pass p{static_cast<std::uint32_t>(number_at(pass, {"first_line", "first"})),
                     static_cast<std::uint32_t>(number_at(pass, {"last_line", "last"})),
                     number_at(pass, {"count", "lines"}),
                     {},
                     number(pass.at("console_bytes"))};
        for (const nlohmann::json& op : pass.at("ops"))
            p.operations.push_back(static_cast<std::uint32_t>(number(op)));
        result.cache_passes.push_back(p);
    }
    for (const nlohmann::json& entry : json.at("events")) {
        sim_event e;
        e.kind = entry.at("kind").get<std::string>();
        if (entry.contains("pc"))
            e.pc = static_cast<std::uint32_t>(number(entry.at("pc")));
        if (e.kind == "cp0_write") {
            e.cp0_register = static_cast<std::uint32_t>(number(entry.at("register")));
            e.value = static_cast<std::uint32_t>(number(entry.at("value")));
        }
        result.events.push_back(e);
    }
    // Each sync and ehb is logged with where it ran; the tests count them.
    result.syncs = json.at("syncs").size();
    result.ehbs = json.at("ehbs").size();
    // A dump file that was not written becomes an empty vector, so result.dumps keeps one element
    // for each requested dump and the positions still match.
    for (const fs::path& dump : dump_files)
        result.dumps.push_back(fs::exists(dump) ? read_file(dump) : bytes{});
    return result;
}

// The result refers to a member of image, so the packed_image must outlive it.
const fs::path& image_placed_at(const packed_image& image, std::uint32_t address) {
    return address == 0x80060000u ? image.elf : image.bin;  // where the ELF wrapper is linked
}

// The CR comes after the LF, not before it: "a\n" becomes a, LF, CR.
std::string on_the_wire(const std::string& text) {
    std::string wire;
    for (const char c : text) {
        wire += c;
        if (c == '\n')
            wire += '\r';
    }
    return wire;
}

}  // namespace boot_test
