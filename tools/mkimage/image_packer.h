#pragma once
// The image packer: turns a kernel (or a prepared LZMA-alone payload) into the
// loader's image, linked with the board build's loader objects, and wraps the
// image in an ELF executable for the firmware. Every refusal throws packer_error
// with a sentence for the user; nothing is written before all checks pass.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tool_support/files.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::packer {

using tool::bytes;

struct packer_error : tool::tool_error {
    using tool::tool_error::tool_error;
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
inline constexpr std::uint32_t largest_lc_plus_lp = 4;

// Where the prebuilt loader and the cross tools live.
struct toolchain {
    std::filesystem::path loader_object;  // the board build's partially linked loader.o
    std::filesystem::path link_script;    // loader.ld
    std::filesystem::path linker;         // mips-linux-gnu-ld
    std::filesystem::path objcopy;        // mips-linux-gnu-objcopy
};

// The board build's files, as this tool was built against them.
toolchain default_toolchain();

// The most each input may hold. A raw kernel must fit below the loader; with
// the checks off it is read up to the largest RAM, so that a kernel too large
// can still be packed to try the loader's own size guard. An ELF vmlinux holds
// symbols and debug sections besides its code. A payload is at most what an
// image can hold.
tool::size_limit raw_kernel_limit(bool checks);
tool::size_limit elf_kernel_limit();
tool::size_limit payload_limit();

// The kernel's bytes: a raw binary as it is, or the loadable contents of a
// big-endian MIPS ELF executable (ET_EXEC), laid out from its lowest segment
// address with zeros in any hole. Refused: another kind of ELF, one linked
// elsewhere than 0x80060000, one whose loadable segments overlap in memory
// (empty ones included), and (with checks) one that the loader, entering its
// first byte, would not enter at its entry point: the entry must be the first
// byte or the target of a first instruction that is a direct jump (j, or b /
// beq $0,$0).
bytes kernel_contents(const bytes& file, bool checks = true);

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

// Decodes the payload once with the loader's own decoder, built for the host,
// and refuses one that does not decode, saying how far it got and why: more
// data needed than it holds (cut short or corrupt), a data error, or the range
// decoder's final check after the last symbol; and one whose end marker comes
// before the size its header gives. The header must have passed check_payload.
void check_payload_decodes(const bytes& payload);

// The image wrapped in the ELF executable the firmware loads: one segment at
// 0x80060000 holding the image byte for byte, entry at its first byte.
bytes wrap_elf(const bytes& image);

}  // namespace tervane::packer
