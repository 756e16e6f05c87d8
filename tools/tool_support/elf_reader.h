#pragma once
// A reader of 32-bit big-endian MIPS ELF files held in memory: the header, the
// program headers and, on request, the sections with their names. Every offset
// and size is checked against the file before it is used; a file that does not
// hold up is refused with elf_error saying what is wrong ("ELF header cut
// short", "program header 1: segment runs past the file's end").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

struct elf_error : tool_error {
    using tool_error::tool_error;
};

// An unsigned big-endian field of 1 to 4 bytes at offset; elf_error when it
// runs past the data's end.
std::uint32_t big_endian(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width = 4);

inline constexpr std::uint32_t elf_executable = 2;      // ET_EXEC
inline constexpr std::uint32_t elf_load_segment = 1;    // PT_LOAD
inline constexpr std::uint32_t elf_executable_flag = 1; // PF_X
inline constexpr std::uint32_t elf_no_bits = 8;         // SHT_NOBITS: a section without file bytes

struct elf_segment {
    std::uint32_t type;
    std::uint32_t offset;       // in the file
    std::uint32_t address;      // virtual: where it is linked
    std::uint32_t physical_address;
    std::uint32_t file_size;
    std::uint32_t memory_size;
    std::uint32_t flags;
};

struct elf_section {
    std::string name;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint32_t address;
    std::uint32_t offset;
    std::uint32_t size;
};

struct elf_file {
    std::uint32_t type;     // ET_EXEC, ET_REL, ...
    std::uint32_t entry;
    std::uint32_t flags;
    std::vector<elf_segment> segments;  // every program header, in file order
};

// The file starts with the four ELF identification bytes.
bool is_elf(std::span<const std::uint8_t> file);

// The header and program headers; each segment's file bytes lie in the file,
// and a loadable one neither holds more bytes in the file than in memory nor
// wraps past the end of the address space.
elf_file read_elf(std::span<const std::uint8_t> file);

// Refuses (elf_error) an ELF that is not an executable, naming its type:
// "not an executable ELF: its type is 1, a relocatable object".
void check_executable(const elf_file& elf);

// The sections in file order, each named from the section name table.
std::vector<elf_section> read_elf_sections(std::span<const std::uint8_t> file);

// A segment's bytes in the file (as checked by read_elf).
std::span<const std::uint8_t> segment_bytes(std::span<const std::uint8_t> file, const elf_segment& segment);

}  // namespace tervane::tool
