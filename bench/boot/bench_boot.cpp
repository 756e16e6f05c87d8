// bench-boot: prints, as `name: value` lines,
//   loader_code_bytes     .text of the linked loader (everything but messages and payload)
//   loader_message_bytes  .rodata of the linked loader
//   mips_decode_ipb       simulated instructions per output byte while decoding the
//                         9 MB MIPS-code payload (xz 5.4.1, preset 9e, lc=1 lp=2 pb=2)
//   boot_instructions     simulated instructions of that whole boot, entry to kernel
//   stack_used_bytes      the deepest use of the loader's 8 KiB stack in that boot

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "tests/boot/boot_harness.h"
#include "tools/tool_support/elf_reader.h"

namespace {

using boot_test::bytes;

// A section's size by name, from the linked loader's section table.
std::uint32_t section_size(const bytes& elf, const std::string& name) {
    for (const tervane::tool::elf_section& section : tervane::tool::read_elf_sections(elf))
        if (section.name == name)
            return section.size;
    throw tervane::tool::elf_error("the linked loader has no section " + name);
}

int run() {
    const bytes loader = boot_test::read_file(TERVANE_LINKED_LOADER);
    std::printf("loader_code_bytes: %u\n", section_size(loader, ".text"));
    std::printf("loader_message_bytes: %u\n", section_size(loader, ".rodata"));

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

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-boot: %s\n", error.what());
        return 1;
    }
}
