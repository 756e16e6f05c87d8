// The ELF32 layout, read field by field at its offsets (big-endian file):
//   header: e_ident[16], type@16/2, machine@18/2, version@20/4, entry@24/4,
//     phoff@28/4, shoff@32/4, flags@36/4, ehsize@40/2, phentsize@42/2,
//     phnum@44/2, shentsize@46/2, shnum@48/2, shstrndx@50/2 (52 bytes);
//   program header: type, offset, vaddr, paddr, filesz, memsz, flags, align
//     (eight words, 32 bytes);
//   section header: name, type, flags, addr, offset, size, link, info,
//     addralign, entsize (ten words, 40 bytes).

#include "tools/tool_support/elf_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tervane::tool {

namespace {

// The header sizes are the least that is accepted. Table entries may be longer, since both tables
// are walked by the entry size the file states.
constexpr std::size_t header_bytes = 52;
constexpr std::size_t program_header_bytes = 32;
constexpr std::size_t section_header_bytes = 40;
constexpr std::uint8_t class_32 = 1;
constexpr std::uint8_t data_big_endian = 2;
constexpr std::uint32_t current_version = 1;
constexpr std::uint32_t machine_mips = 8;

// Whether [offset, offset + size) lies in a file of file_size bytes.
bool inside(std::uint64_t offset, std::uint64_t size, std::size_t file_size) {
    // The sum is never formed, so it cannot wrap, and the first test keeps the subtraction from
    // going below zero. In a file of 100 bytes, offset 96 admits up to 4 bytes and offset 100
    // admits only 0.
    return offset <= file_size && size <= file_size - offset;
}

}  // namespace

std::uint32_t big_endian(std::span<const std::uint8_t> data, std::size_t offset, std::size_t width) {
    // Four bytes are all the result can hold, so a wider field is refused along with one that
    // leaves the data.
    if (width < 1 || width > 4 || !inside(offset, width, data.size()))
        throw elf_error("field at offset " + std::to_string(offset) + " runs past the end of the " +
                        std::to_string(data.size()) + " bytes");
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | data[offset + i];
    return value;
}

bool is_elf(std::span<const std::uint8_t> file) {
    // The literal is split because a hex escape takes every hex digit after it, and the E of ELF
    // is one.
    return file.size() >= 4 && std::memcmp(file.data(), "\x7f" "ELF", 4) == 0;
}

elf_file read_elf(std::span<const std::uint8_t> file) {
    if (!is_elf(file))
        throw elf_error("not an ELF file");
    // The identification bytes below are indexed without a bounds check, so the length must be
    // settled first. It also covers every fixed header field read later.
    if (file.size() < header_bytes)
        throw elf_error("ELF header cut short");
    // The byte order must be known before any field of several bytes is read, since big_endian
    // would misread a little-endian file.
    if (file[4] != class_32 || file[5] != data_big_endian)
        throw elf_error("not a 32-bit big-endian ELF");
    if (file[6] != current_version || big_endian(file, 20) != current_version)
        throw elf_error("unknown ELF version");
    if (big_endian(file, 18, 2) != machine_mips)
        throw elf_error("not a MIPS ELF");

    elf_file elf{big_endian(file, 16, 2), big_endian(file, 24), big_endian(file, 36), {}};
    const std::uint32_t table = big_endian(file, 28);
    const std::uint32_t entry_bytes = big_endian(file, 42, 2);
    const std::uint32_t count = big_endian(file, 44, 2);
    // A file without program headers is valid and gives no segments; its entry size is not looked
    // at, as it may well be 0.
    if (count == 0)
        return elf;
    if (entry_bytes < program_header_bytes)
        throw elf_error("program headers too small");
    // One check for the whole table, so none of the field reads in the loop can leave the file.
    if (!inside(table, std::uint64_t{entry_bytes} * count, file.size()))
        throw elf_error("program headers cut short");

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = table + std::size_t{i} * entry_bytes;
        const elf_segment s{big_endian(file, at),      big_endian(file, at + 4),  big_endian(file, at + 8),
                            big_endian(file, at + 12), big_endian(file, at + 16), big_endian(file, at + 20),
                            big_endian(file, at + 24)};
        const std::string which = "program header " + std::to_string(i) + ": ";
        // Holds for every segment type, not just loadable ones; segment_bytes depends on it,
        // because it cuts its span without checking.
        if (!inside(s.offset, s.file_size, file.size()))
            throw elf_error(which + "segment runs past the file's end");
        // Less in the file than in memory is normal, the rest being zero-filled when loaded; only
        // the reverse is refused.
        if (s.type == elf_load_segment && s.file_size > s.memory_size)
            throw elf_error(which + "segment holds more bytes in the file than in memory");
        // Added in 64 bits so the sum cannot wrap. A segment may end exactly at the top:
        // 0xfffff000 + 0x1000 equals the limit and is accepted.
        if (s.type == elf_load_segment && std::uint64_t{s.address} + s.memory_size > (std::uint64_t{1} << 32))
            throw elf_error(which + "segment wraps past the end of the address space");
        elf.segments.push_back(s);
    }
    return elf;
}

// Kept apart from read_elf, which takes any ELF type, so callers that need a program to run must
// call this as well.
void check_executable(const elf_file& elf) {
    if (elf.type == elf_executable)
        return;
    // Indexed by the ELF type number, so the order matters. Type 1 reads "its type is 1, a
    // relocatable object"; a type past the table is reported by number alone.
    static const char* const kinds[] = {"no type", "a relocatable object", "an executable", "a shared object",
                                        "a core file"};
    throw elf_error("not an executable ELF: its type is " + std::to_string(elf.type) +
                    (elf.type < std::size(kinds) ? std::string(", ") + kinds[elf.type] : std::string()));
}

std::vector<elf_section> read_elf_sections(std::span<const std::uint8_t> file) {
    // Called for its checks alone and the result is dropped. A file with a bad program header is
    // therefore refused here too, even if its sections are sound.
    read_elf(file);
    const std::uint32_t table = big_endian(file, 32);
    const std::uint32_t entry_bytes = big_endian(file, 46, 2);
    const std::uint32_t count = big_endian(file, 48, 2);
    const std::uint32_t names_index = big_endian(file, 50, 2);
    std::vector<elf_section> sections;
    if (count == 0)
        return sections;
    if (entry_bytes < section_header_bytes)
        throw elf_error("section headers too small");
    if (!inside(table, std::uint64_t{entry_bytes} * count, file.size()))
        throw elf_error("section headers cut short");
    // Must come before the name table's own header is read, as the table check above covers only
    // indexes below count.
    if (names_index >= count)
        throw elf_error("the section name table's index is past the last section");

    const auto header = [&](std::uint32_t i, std::size_t word) {
        // Fields are counted in words: with 40-byte entries, word 5 (the size) of section 2 lies
        // at table + 80 + 20.
        return big_endian(file, table + std::size_t{i} * entry_bytes + 4 * word);
    };
    const std::uint32_t names = header(names_index, 4);
    const std::uint32_t names_size = header(names_index, 5);
    if (!inside(names, names_size, file.size()))
        throw elf_error("the section name table runs past the file's end");

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "section " + std::to_string(i) + ": ";
        elf_section s{{}, header(i, 1), header(i, 2), header(i, 3), header(i, 4), header(i, 5)};
        // A no-bits section takes up no file bytes, so its size may exceed the file and is not
        // tested.
        if (s.type != elf_no_bits && !inside(s.offset, s.size, file.size()))
            throw elf_error(which + "runs past the file's end");
        const std::uint32_t name = header(i, 0);
        const auto names_end = file.begin() + names + names_size;
        // A name offset past the table is clamped to its end, where the search finds nothing and
        // the error below is thrown, instead of an iterator beyond the file.
        const auto first = file.begin() + names + std::min(name, names_size);
        const auto nul = std::find(first, names_end, 0);
        if (nul == names_end)
            throw elf_error(which + "its name lies outside the section name table");
        s.name.assign(first, nul);
        sections.push_back(std::move(s));
    }
    return sections;
}

// Returns a view, not a copy, so the file's bytes must outlive it. The segment must come from
// read_elf on this same file, whose bounds check is not repeated here.
std::span<const std::uint8_t> segment_bytes(std::span<const std::uint8_t> file, const elf_segment& segment) {
    return file.subspan(segment.offset, segment.file_size);
}

}  // namespace tervane::tool
