// tervane-mkimage: packs a kernel into the loader's image.
//
//   tervane-mkimage (--kernel FILE | --payload FILE) -o PREFIX [options]
//
// Writes PREFIX.bin (the raw image, linked for 0x81800000) and PREFIX.elf (the
// same bytes as one loadable segment at 0x80060000). Any refusal prints one
// sentence, exits 1 and writes nothing.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "tools/mkimage/image_packer.h"

namespace {

namespace fs = std::filesystem;
using namespace tervane::packer;

constexpr const char* usage =
    "usage: tervane-mkimage (--kernel FILE | --payload FILE) -o PREFIX [options]\n"
    "\n"
    "  --kernel FILE    a raw kernel binary, or an ELF vmlinux linked at 0x80060000;\n"
    "                   compressed as an LZMA-alone stream with its real size\n"
    "  --payload FILE   a prepared LZMA-alone stream, taken as it is\n"
    "  -o PREFIX        writes PREFIX.bin (raw image) and PREFIX.elf\n"
    "  --lc N --lp N --pb N\n"
    "                   LZMA parameters for --kernel (default lc=1 lp=2 pb=2)\n"
    "  --preset N[e]    liblzma preset, e for extreme (default 9e)\n"
    "  --ram-size SIZE  the board's RAM, bytes or with K/M suffix (default 32M)\n"
    "  --no-checks      skip the refusals of kernel, payload and memory\n";

// The boards' smallest RAM.
constexpr std::uint64_t default_ram_size = 32u << 20;

struct arguments {
    std::optional<fs::path> kernel;
    std::optional<fs::path> payload;
    std::optional<std::string> prefix;
    compression_settings compression;
    std::uint64_t ram_size = default_ram_size;
    bool checks = true;
};

[[noreturn]] void fail_usage(const std::string& message) {
    std::cerr << "tervane-mkimage: " << message << "\n\n" << usage;
    std::exit(2);
}

std::uint64_t parse_number(const std::string& option, const std::string& text, std::uint64_t limit) {
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        fail_usage(option + " wants a number, not '" + text + "'");
    }
    const std::string suffix = text.substr(used);
    if (suffix == "K" || suffix == "KiB")
        value <<= 10;
    else if (suffix == "M" || suffix == "MiB")
        value <<= 20;
    else if (!suffix.empty())
        fail_usage(option + " wants a number, not '" + text + "'");
    if (value > limit)
        fail_usage(option + " takes at most " + std::to_string(limit));
    return value;
}

arguments parse(int argc, char** argv) {
    arguments parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail_usage(option + " wants a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            std::exit(0);
        } else if (option == "--kernel") {
            parsed.kernel = value();
        } else if (option == "--payload") {
            parsed.payload = value();
        } else if (option == "-o") {
            parsed.prefix = value();
        } else if (option == "--lc") {
            parsed.compression.lc = static_cast<std::uint32_t>(parse_number(option, value(), 8));
        } else if (option == "--lp") {
            parsed.compression.lp = static_cast<std::uint32_t>(parse_number(option, value(), 4));
        } else if (option == "--pb") {
            parsed.compression.pb = static_cast<std::uint32_t>(parse_number(option, value(), 4));
        } else if (option == "--preset") {
            std::string text = value();
            parsed.compression.extreme = !text.empty() && text.back() == 'e';
            if (parsed.compression.extreme)
                text.pop_back();
            parsed.compression.preset = static_cast<std::uint32_t>(parse_number(option, text, 9));
        } else if (option == "--ram-size") {
            parsed.ram_size = parse_number(option, value(), 0x20000000);
        } else if (option == "--no-checks") {
            parsed.checks = false;
        } else {
            fail_usage("unknown option " + option);
        }
    }
    if (parsed.kernel.has_value() == parsed.payload.has_value())
        fail_usage("give exactly one of --kernel and --payload");
    if (!parsed.prefix)
        fail_usage("give the output prefix with -o");
    return parsed;
}

// Both files appear together or not at all: each is written beside its final
// name and renamed into place once both are complete. A failure at any step
// leaves neither the new files nor a half-made pair.
void write_outputs(const std::string& prefix, const bytes& image, const bytes& elf) {
    const fs::path bin = prefix + ".bin", elf_path = prefix + ".elf";
    const fs::path bin_part = prefix + ".bin.part", elf_part = prefix + ".elf.part";
    bool bin_in_place = false;
    try {
        write_file(bin_part, image);
        write_file(elf_part, elf);
        fs::rename(bin_part, bin);
        bin_in_place = true;
        fs::rename(elf_part, elf_path);
    } catch (const std::exception&) {
        std::error_code ignored;
        fs::remove(bin_part, ignored);
        fs::remove(elf_part, ignored);
        if (bin_in_place)
            fs::remove(bin, ignored);
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const arguments args = parse(argc, argv);
    try {
        bytes payload;
        if (args.kernel) {
            const bytes kernel = kernel_contents(read_file(*args.kernel));
            if (args.checks)
                check_kernel(kernel);
            payload = compress_kernel(kernel, args.compression);
        } else {
            payload = read_file(*args.payload);
        }
        if (args.checks)
            check_payload(payload);
        const bytes image = link_image(payload, default_toolchain());
        if (args.checks)
            check_memory(image, payload, args.ram_size);
        write_outputs(*args.prefix, image, wrap_elf(image));
    } catch (const std::exception& error) {
        std::cerr << "tervane-mkimage: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
