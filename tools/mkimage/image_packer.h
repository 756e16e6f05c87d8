#pragma once
// The image packer: turns a kernel (or a prepared LZMA-alone payload) into the
// loader's image, linked with the board build's loader objects, and wraps the
// image in an ELF executable for the firmware. Every refusal throws packer_error
// with a sentence for the user; nothing is written before all checks pass.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervane::packer {

using bytes = std::vector<std::uint8_t>;

struct packer_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// LZMA parameters for compressing a kernel. liblzma's LZMA-alone encoder takes
// lc + lp up to 4.
struct compression_settings {
    std::uint32_t lc = 1;
    std::uint32_t lp = 2;
    std::uint32_t pb = 2;
    std::uint32_t preset = 9;
    bool extreme = true;
};

// Where the prebuilt loader and the cross tools live.
struct toolchain {
    std::filesystem::path loader_object;  // the board build's partially linked loader.o
    std::filesystem::path link_script;    // loader.ld
    std::filesystem::path linker;         // mips-linux-gnu-ld
    std::filesystem::path objcopy;        // mips-linux-gnu-objcopy
};

// Whole files in and out; a failure throws packer_error naming the file.
bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const bytes& data);

// The board build's files, as this tool was built against them.
toolchain default_toolchain();

// The kernel's bytes: a raw binary as it is, or the loadable contents of a
// big-endian MIPS ELF executable, laid out from its lowest segment address with
// zeros in any hole. An ELF linked elsewhere than 0x80060000 is refused.
bytes kernel_contents(const bytes& file);

// The kernel compressed as an LZMA-alone stream whose header carries the real
// size (low 32 bits the size, high 32 bits 0).
bytes compress_kernel(const bytes& kernel, const compression_settings& settings);

// The refusals that need only the kernel or the payload.
void check_kernel(const bytes& kernel);
void check_payload(const bytes& payload);

// The raw image: loader.o and the payload linked by loader.ld. The link itself
// refuses an image plus gap beyond 0x017a0000 bytes.
bytes link_image(const bytes& payload, const toolchain& tools);

// Refuses an image whose probability cells would end beyond the board's RAM,
// which starts at physical 0 (0x80000000 in the cached window).
void check_memory(const bytes& image, const bytes& payload, std::uint64_t ram_size);

// The image wrapped in the ELF executable the firmware loads: one segment at
// 0x80060000 holding the image byte for byte, entry at its first byte.
bytes wrap_elf(const bytes& image);

}  // namespace tervane::packer
