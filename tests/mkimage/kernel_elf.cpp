// Small ELF kernels for the packer's tests: header, program headers, then each
// segment's bytes, all big-endian.

#include "tests/mkimage/kernel_elf.h"

#include <elf.h>

#include <algorithm>
#include <iterator>

namespace boot_test {

// Builds a 32-bit ELF file in memory: a zeroed block for the header and program headers is filled
// in field by field, then each segment's bytes are appended behind it. Fields that are not set,
// such as the flags and the section table, stay zero. make_kernel_elf_starting_with gets a
// one-segment file from the same function and then overwrites its first word.
bytes make_kernel_elf(const std::vector<segment_layout>& segments, std::uint32_t entry, std::uint32_t elf_type) {
    bytes elf(52 + 32 * segments.size(), 0);
    const auto put = [&](std::size_t at, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            elf[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    };
    const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', ELFCLASS32, ELFDATA2MSB, EV_CURRENT};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put(16, elf_type, 2);
    put(18, EM_MIPS, 2);
    put(20, EV_CURRENT, 4);
    put(24, entry, 4);
    put(28, 52, 4);
    put(42, 32, 2);
    put(44, static_cast<std::uint32_t>(segments.size()), 2);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t at = 52 + 32 * i;
        // Read before this segment's bytes are appended, so it is where they will start: with two
        // segments the first begins at 52 + 64 = 116, and if it holds 100 bytes the second begins
        // at 216.
        const std::uint32_t offset = static_cast<std::uint32_t>(elf.size());
        put(at, segments[i].type, 4);
        put(at + 4, offset, 4);
        put(at + 8, segments[i].address, 4);
        put(at + 12, segments[i].address, 4);
        put(at + 16, segments[i].file_size, 4);
        put(at + 20, segments[i].file_size + segments[i].memory_beyond, 4);
        elf.insert(elf.end(), segments[i].file_size, segments[i].fill);
    }
    return elf;
}

bytes make_kernel_elf_starting_with(std::uint32_t instruction, std::uint32_t entry, std::uint32_t file_size) {
    bytes elf = make_kernel_elf({{PT_LOAD, 0x80060000, file_size, 0x00}}, entry);
    const std::size_t first = 52 + 32;  // the segment's bytes follow its one program header
    // Most significant byte first, as the file is big-endian; at() throws if file_size is under 4.
    for (std::size_t i = 0; i < 4; ++i)
        elf.at(first + i) = static_cast<std::uint8_t>(instruction >> (24 - 8 * i));
    return elf;
}

}  // namespace boot_test
