// tervane-sim: boots an image on the simulated board. Console bytes go to
// standard output, a one-line summary to standard error; the exit status tells
// how the run ended (README.md).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/sim/board_simulator.h"
#include "tools/sim/sim_report.h"

namespace {

using namespace tervane::sim;

// Not one of the run's ends: the command line or the image was refused.
constexpr int setup_failure = 4;

constexpr const char* usage_text =
    "usage: tervane-sim [options] IMAGE\n"
    "  IMAGE is an ELF (its one loadable segment is placed) or a raw image.\n"
    "  --ram-size BYTES           RAM from physical 0 (default 64 MiB; suffix K or M)\n"
    "  --load-address ADDR        where the firmware places the image (default 0x80060000)\n"
    "  --args A0,A1,A2,A3         the firmware's argument words\n"
    "  --status VALUE             CP0 Status at entry (default: the CPU's reset value)\n"
    "  --config-k0 K              Config.K0 at entry, 0..7 (default: the reset value)\n"
    "  --fill pattern|zero|random:SEED   RAM contents before the image (default pattern)\n"
    "  --uart-busy N|random:SEED  status bit 0x20 clear for N reads after reset and\n"
    "                             after each store (default 1)\n"
    "  --run-kernel               let the kernel run on until it halts\n"
    "  --max-instructions N       instruction budget (default 4000000000)\n"
    "  --strip-cr                 drop carriage returns from the console output\n"
    "  --report FILE              write the run's JSON report\n"
    "  --dump ADDR:LEN:FILE       save memory after the run (may be repeated)\n"
    "  --no-cache-model           benchmark aid: no cache checks at all\n"
    "  --help                     this text\n"
    "exit status: 0 kernel entered, 1 loader halted, 2 fault, 3 budget exhausted,\n"
    "             4 bad command line or image\n";

struct bad_option : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::uint64_t number(const std::string& text, std::uint64_t limit, const std::string& what) {
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        throw bad_option(what + ": not a number: " + text);
    }
    std::uint64_t scale = 1;
    if (used < text.size() && (text[used] == 'K' || text[used] == 'k')) scale = 1024, ++used;
    else if (used < text.size() && (text[used] == 'M' || text[used] == 'm')) scale = 1024 * 1024, ++used;
    if (used != text.size() || text[0] == '-') throw bad_option(what + ": not a number: " + text);
    if (value > limit / scale) throw bad_option(what + ": too large: " + text);
    return value * scale;
}

std::uint32_t word(const std::string& text, const std::string& what) {
    return static_cast<std::uint32_t>(number(text, 0xffffffff, what));
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(by, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

struct dump_request {
    std::uint32_t address;
    std::uint32_t length;
    std::string file;
};

struct options {
    board_config config;
    std::string image;
    std::string report;
    std::vector<dump_request> dumps;
    bool strip_cr = false;
    bool help = false;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw bad_option(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help") {
            o.help = true;
        } else if (arg == "--ram-size") {
            o.config.ram_bytes = static_cast<std::uint32_t>(number(value(), largest_ram, arg));
        } else if (arg == "--load-address") {
            o.config.load_address = word(value(), arg);
        } else if (arg == "--args") {
            std::vector<std::string> parts = split(value(), ',');
            if (parts.size() != 4) throw bad_option("--args takes four words");
            for (int k = 0; k < 4; ++k) o.config.arguments[k] = word(parts[k], arg);
        } else if (arg == "--status") {
            o.config.status = word(value(), arg);
        } else if (arg == "--config-k0") {
            o.config.config_k0 = static_cast<std::uint32_t>(number(value(), 7, arg));
        } else if (arg == "--fill") {
            std::string v = value();
            if (v == "pattern") o.config.fill = fill_kind::pattern;
            else if (v == "zero") o.config.fill = fill_kind::zero;
            else if (v.rfind("random:", 0) == 0) {
                o.config.fill = fill_kind::random;
                o.config.fill_seed = word(v.substr(7), arg);
            } else throw bad_option("--fill takes pattern, zero or random:SEED");
        } else if (arg == "--uart-busy") {
            std::string v = value();
            if (v.rfind("random:", 0) == 0) o.config.uart_busy_seed = word(v.substr(7), arg);
            else o.config.uart_busy_reads = word(v, arg);
        } else if (arg == "--run-kernel") {
            o.config.run_kernel = true;
        } else if (arg == "--max-instructions") {
            o.config.max_instructions = number(value(), UINT64_MAX, arg);
        } else if (arg == "--strip-cr") {
            o.strip_cr = true;
        } else if (arg == "--report") {
            o.report = value();
        } else if (arg == "--dump") {
            std::string v = value();
            std::size_t first = v.find(':');
            std::size_t second = first == std::string::npos ? first : v.find(':', first + 1);
            if (second == std::string::npos || second + 1 >= v.size()) {
                throw bad_option("--dump takes ADDR:LEN:FILE");
            }
            o.dumps.push_back({word(v.substr(0, first), arg),
                               word(v.substr(first + 1, second - first - 1), arg),
                               v.substr(second + 1)});
        } else if (arg == "--no-cache-model") {
            o.config.cache_model = false;
        } else if (!arg.empty() && arg[0] == '-') {
            throw bad_option("unknown option " + arg);
        } else if (o.image.empty()) {
            o.image = arg;
        } else {
            throw bad_option("only one IMAGE");
        }
    }
    if (!o.help && o.image.empty()) throw bad_option("no IMAGE given");
    return o;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string summary(const board_result& r) {
    std::string line = "tervane-sim: " + std::string(end_name(r.end)) + " at " + hex(r.pc) + ": " +
                       r.reason;
    if (r.entry) {
        const auto& a = *r.entry;
        line += "; entry a0=" + hex(a[0]) + " a1=" + hex(a[1]) + " a2=" + hex(a[2]) +
                " a3=" + hex(a[3]);
    }
    line += "; " + std::to_string(r.instructions) + " instructions";
    return line;
}

void write_file(const std::string& path, const void* data, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!out) throw setup_error(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    try {
        o = parse(argc, argv);
    } catch (const bad_option& e) {
        std::cerr << "tervane-sim: " << e.what() << "\n" << usage_text;
        return setup_failure;
    }
    if (o.help) {
        std::cout << usage_text;
        return 0;
    }
    try {
        std::vector<std::uint8_t> image = load_image_file(o.image);
        board_simulator board(o.config, image);
        board_result result = board.run();

        std::string console = result.console;
        if (o.strip_cr) std::erase(console, '\r');
        std::fwrite(console.data(), 1, console.size(), stdout);
        std::fflush(stdout);
        std::cerr << summary(result) << "\n";

        if (!o.report.empty()) {
            std::string text = report_json(result).dump(2) + "\n";
            write_file(o.report, text.data(), text.size());
        }
        for (const dump_request& d : o.dumps) {
            std::vector<std::uint8_t> bytes = board.read_memory(d.address, d.length);
            write_file(d.file, bytes.data(), bytes.size());
        }
        return exit_status(result.end);
    } catch (const std::exception& e) {
        std::cerr << "tervane-sim: " << e.what() << "\n";
        return setup_failure;
    }
}
