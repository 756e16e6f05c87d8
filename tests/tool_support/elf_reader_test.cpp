// The ELF32 reader over a small file written here field by field: what it reads,
// and every malformed file it refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_support/elf_reader.h"

namespace tervane::tool {
namespace {

using bytes = std::vector<std::uint8_t>;

// Writes the low `width` bytes of `value`, most significant first: value 2 with width 2 shifts by
// 8, then by 0, and stores 00 02. It overwrites and never grows the file; at() throws if a field
// would fall outside.
void put(bytes& file, std::size_t at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// Offsets: header 0..52, two program headers 52..116, the segment's 16 bytes
// 0x80..0x90, the name table 0x90..0xa2, three section headers from 0xa4.
constexpr std::size_t phoff = 52, segment = 0x80, names = 0x90, shoff = 0xa4;
// The length is spelled out because the text starts with a NUL: without it the string would be
// empty. The 17 bytes put .text at offset 1 and .shstrtab at 7, with the final NUL at 16.
const std::string name_table = std::string("\0.text\0.shstrtab\0", 17);

// Builds a well-formed file of 164 + 120 = 284 bytes. It starts zeroed, so fields not written
// below, and the null section's header, are already right. The tests damage a fresh copy each
// time.
bytes sample_elf() {
    bytes file(shoff + 3 * 40, 0);
    const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 2, 1};  // ELF32, big-endian, version 1
    std::copy(std::begin(ident), std::end(ident), file.begin());
    put(file, 16, 2, 2);           // ET_EXEC
    put(file, 18, 8, 2);           // EM_MIPS
    put(file, 20, 1, 4);           // version
    put(file, 24, 0x80060000, 4);  // entry
    put(file, 28, phoff, 4);
    put(file, 32, shoff, 4);
    put(file, 36, 0x70001001, 4);  // flags
    // The header's own size, then entry size and count for the program headers (32, 2) and for the
    // section headers (40, 3). The reader needs them to step through both tables.
    put(file, 40, 52, 2);
    put(file, 42, 32, 2);
    put(file, 44, 2, 2);
    put(file, 46, 40, 2);
    put(file, 48, 3, 2);
    put(file, 50, 2, 2);           // the name table is section 2
    // PT_LOAD of 16 bytes at 0x80060000 (32 in memory), R+X; then a PT_NOTE.
    const std::uint32_t load[] = {1, segment, 0x80060000, 0x00060000, 16, 32, 5, 16};
    // Fields in file order: type, offset, virtual address, physical address, file size, memory
    // size, flags, alignment. The note reuses the first 4 bytes of the loaded segment.
    const std::uint32_t note[] = {4, segment, 0, 0, 4, 4, 4, 4};
    for (std::size_t i = 0; i < 8; ++i) {
        put(file, phoff + 4 * i, load[i], 4);
        put(file, phoff + 32 + 4 * i, note[i], 4);
    }
    // Sixteen different values, 0xa0 to 0xaf, so contents taken from a wrong offset would not
    // compare equal.
    for (std::size_t i = 0; i < 16; ++i)
        file[segment + i] = static_cast<std::uint8_t>(0xa0 + i);
    std::copy(name_table.begin(), name_table.end(), file.begin() + names);
    // Sections: null; .text (name 1, PROGBITS, alloc+exec) over the segment;
    // .shstrtab (name 7, STRTAB).
    const std::uint32_t text[] = {1, 1, 6, 0x80060000, segment, 16, 0, 0, 4, 0};
    const std::uint32_t strtab[] = {7, 3, 0, 0, names, 17, 0, 0, 1, 0};
    // Ten 4-byte fields make a 40-byte header. Writing starts at shoff + 40 to leave section 0 all
    // zero.
    for (std::size_t i = 0; i < 10; ++i) {
        put(file, shoff + 40 + 4 * i, text[i], 4);
        put(file, shoff + 80 + 4 * i, strtab[i], 4);
    }
    return file;
}

TEST(ElfReader, ReadsTheHeaderSegmentsAndSections) {
    const bytes file = sample_elf();
    ASSERT_TRUE(is_elf(file));
    const elf_file elf = read_elf(file);
    EXPECT_EQ(elf.type, 2u);
    EXPECT_EQ(elf.entry, 0x80060000u);
    EXPECT_EQ(elf.flags, 0x70001001u);
    ASSERT_EQ(elf.segments.size(), 2u);
    const elf_segment& load = elf.segments[0];
    EXPECT_EQ(load.type, elf_load_segment);
    EXPECT_EQ(load.offset, segment);
    EXPECT_EQ(load.address, 0x80060000u);
    EXPECT_EQ(load.physical_address, 0x00060000u);
    EXPECT_EQ(load.file_size, 16u);
    EXPECT_EQ(load.memory_size, 32u);
    EXPECT_EQ(load.flags, 5u);
    EXPECT_EQ(elf.segments[1].type, 4u);
    // The segment occupies 32 bytes in memory but only 16 in the file, and the file's 16 are what
    // is expected here.
    const auto contents = segment_bytes(file, load);
    EXPECT_EQ(bytes(contents.begin(), contents.end()), bytes(file.begin() + segment, file.begin() + segment + 16));

    const std::vector<elf_section> sections = read_elf_sections(file);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].name, "");
    EXPECT_EQ(sections[1].name, ".text");
    EXPECT_EQ(sections[1].type, 1u);
    EXPECT_EQ(sections[1].flags, 6u);
    EXPECT_EQ(sections[1].address, 0x80060000u);
    EXPECT_EQ(sections[1].size, 16u);
    EXPECT_EQ(sections[2].name, ".shstrtab");
    EXPECT_EQ(sections[2].offset, names);
}

TEST(ElfReader, RefusesWhatDoesNotHoldUp) {
    // One change to an otherwise good file: `value` is written at `at` in `width` bytes, then the
    // file is cut to `keep` bytes if that is not 0.
    struct damage {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        std::size_t width;
        std::size_t keep;  // bytes kept, 0 for all
        bool in_sections;  // found only when the sections are read
        const char* reason;
    };
    // Many rows sit right at a limit. A header of 51 bytes is one short (its write of 0x7f changes
    // nothing), name offset 17 is the first outside the table, and a table of 16 bytes loses just
    // the last NUL. Offset 0xfffffff8 plus 16 bytes would wrap to 8 in 32 bits and look as if it
    // fitted; address 0xfffffff0 plus 32 wraps likewise.
    constexpr damage rows[] = {
        {"no magic", 1, 'e', 1, 0, false, "not an ELF file"},
        {"header cut short", 0, 0x7f, 1, 51, false, "ELF header cut short"},
        {"64-bit", 4, 2, 1, 0, false, "not a 32-bit big-endian ELF"},
        {"little-endian", 5, 1, 1, 0, false, "not a 32-bit big-endian ELF"},
        {"identification version 2", 6, 2, 1, 0, false, "unknown ELF version"},
        {"header version 0", 20, 0, 4, 0, false, "unknown ELF version"},
        {"x86", 18, 3, 2, 0, false, "not a MIPS ELF"},
        {"program headers of 16 bytes", 42, 16, 2, 0, false, "program headers too small"},
        {"program headers past the end", 28, shoff + 100, 4, 0, false, "program headers cut short"},
        {"65535 program headers", 44, 0xffff, 2, 0, false, "program headers cut short"},
        {"segment past the end", phoff + 16, 0x1000, 4, 0, false, "program header 0: segment runs past the file's end"},
        {"segment offset wrapping", phoff + 4, 0xfffffff8, 4, 0, false, "program header 0: segment runs past"},
        {"note past the end", phoff + 36, 0x1000, 4, 0, false, "program header 1: segment runs past"},
        {"more in the file than in memory", phoff + 20, 8, 4, 0, false, "more bytes in the file than in memory"},
        {"segment wrapping the address space", phoff + 8, 0xfffffff0, 4, 0, false, "wraps past the end"},
        {"section headers of 20 bytes", 46, 20, 2, 0, true, "section headers too small"},
        {"section headers past the end", 48, 4, 2, 0, true, "section headers cut short"},
        {"name table index 3", 50, 3, 2, 0, true, "index is past the last section"},
        {"name table past the end", shoff + 80 + 20, 0x1000, 4, 0, true, "name table runs past"},
        {"name outside the table", shoff + 40, 17, 4, 0, true, "section 1: its name lies outside"},
        {"name without its NUL", shoff + 80 + 20, 16, 4, 0, true, "section 2: its name lies outside"},
        {"section past the end", shoff + 40 + 20, 0x1000, 4, 0, true, "section 1: runs past the file's end"},
    };
    for (const damage& d : rows) {
        SCOPED_TRACE(d.name);
        bytes file = sample_elf();
        put(file, d.at, d.value, d.width);
        // Cut after the write, since put() needs its bytes to be there.
        if (d.keep)
            file.resize(d.keep);
        try {
            if (d.in_sections) {
                // Damage to the sections must not stop a caller who wants only the segments, so
                // read_elf has to accept the same file first.
                EXPECT_NO_THROW(read_elf(file)) << "the header and segments still hold";
                read_elf_sections(file);
            } else {
                read_elf(file);
            }
            ADD_FAILURE() << "taken";
        } catch (const elf_error& e) {
            // `reason` need only be part of the message. Any exception other than elf_error
            // escapes and fails the test.
            EXPECT_NE(std::string(e.what()).find(d.reason), std::string::npos) << e.what();
        }
    }
}

TEST(ElfReader, TakesNoProgramHeadersAndNoSectionsAsEmpty) {
    bytes file = sample_elf();
    // Only the counts become 0. The table offsets and name table index 2 keep their values, so the
    // reader must not judge them when there is nothing to read.
    put(file, 44, 0, 2);
    put(file, 48, 0, 2);
    EXPECT_TRUE(read_elf(file).segments.empty());
    EXPECT_TRUE(read_elf_sections(file).empty());
    // A section without file bytes may lie anywhere.
    file = sample_elf();
    put(file, shoff + 40 + 4, 8, 4);          // .text becomes NOBITS
    // Far past the 284-byte file: the type set just above is what makes this offset acceptable,
    // and the section's name must still be found.
    put(file, shoff + 40 + 16, 0xfffff000, 4);
    EXPECT_EQ(read_elf_sections(file).at(1).name, ".text");
}

TEST(ElfReader, BigEndianFieldsStayInsideTheData) {
    const bytes data = {0x12, 0x34, 0x56, 0x78, 0x9a};
    // Without a third argument four bytes are read, and the offset need not be aligned.
    EXPECT_EQ(big_endian(data, 0), 0x12345678u);
    EXPECT_EQ(big_endian(data, 1), 0x3456789au);
    EXPECT_EQ(big_endian(data, 3, 2), 0x789au);
    EXPECT_EQ(big_endian(data, 4, 1), 0x9au);
    // Bytes 2 to 5 are wanted, but the data ends at 4.
    EXPECT_THROW(big_endian(data, 2), elf_error);
    EXPECT_THROW(big_endian(data, 5, 1), elf_error);
    // The largest offset plus 2 wraps to 1, so a check on the plain sum would let this through.
    EXPECT_THROW(big_endian(data, ~std::size_t{0}, 2), elf_error);
}

}  // namespace
}  // namespace tervane::tool
