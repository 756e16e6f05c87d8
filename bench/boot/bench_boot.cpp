// bench-boot: prints, as `name: value` lines,
//   loader_code_bytes     .text of the linked loader (everything but messages and payload)
//   loader_message_bytes  .rodata of the linked loader
//   mips_decode_ipb       simulated instructions per output byte while decoding the
//                         9 MB MIPS-code payload (xz 5.4.1, preset 9e, lc=1 lp=2 pb=2)
//   boot_instructions     simulated instructions of that whole boot, entry to kernel
//   stack_used_bytes      the deepest use of the loader's 8 KiB stack in that boot

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "tests/boot/boot_harness.h"

namespace {

using boot_test::big_endian;
using boot_test::bytes;

// Section sizes by name, from a 32-bit big-endian ELF file.
std::map<std::string, std::uint32_t> section_sizes(const bytes& elf) {
    const std::uint32_t shoff = big_endian(elf, 32, 4);
    const std::uint32_t shentsize = big_endian(elf, 46, 2);
    const std::uint32_t shnum = big_endian(elf, 48, 2);
    const std::uint32_t names = big_endian(elf, shoff + big_endian(elf, 50, 2) * shentsize + 16, 4);
    std::map<std::string, std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::size_t at = shoff + std::size_t{i} * shentsize;
        std::string name;
        for (std::size_t c = names + big_endian(elf, at, 4); elf.at(c) != 0; ++c)
            name += static_cast<char>(elf[c]);
        sizes[name] = big_endian(elf, at + 20, 4);
    }
    return sizes;
}

}  // namespace

int main() {
    const auto sizes = section_sizes(boot_test::read_file(TERVANE_LINKED_LOADER));
    std::printf("loader_code_bytes: %u\n", sizes.at(".text"));
    std::printf("loader_message_bytes: %u\n", sizes.at(".rodata"));

    const bytes kernel = boot_test::read_file(TERVANE_MIPS_CODE);
    bytes payload = boot_test::read_file(TERVANE_MIPS_CODE_LZMA);
    boot_test::set_header_size(payload, kernel.size());
    boot_test::scratch_folder folder;
    const boot_test::packed_image image = boot_test::pack_payload(folder, "mips", payload, true);
    const boot_test::sim_result run = boot_test::boot(image.elf);
    if (run.end != "kernel") {
        std::fprintf(stderr, "bench-boot: the boot ended in %s: %s\n", run.end.c_str(), run.reason.c_str());
        return 1;
    }
    std::printf("mips_decode_ipb: %.2f\n", static_cast<double>(run.decode_instructions) / kernel.size());
    std::printf("boot_instructions: %llu\n", static_cast<unsigned long long>(run.instructions));
    std::printf("stack_used_bytes: %llu\n", static_cast<unsigned long long>(run.stack_used));
    return 0;
}
