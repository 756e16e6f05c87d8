// Reading IMAGE: the one loadable segment of a big-endian MIPS ELF, or a raw
// image as it is. The ELFs are the fixtures' own, linked by the cross ld.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/sim/sim_test_support.h"
#include "tools/tool_support/elf_reader.h"

namespace tervane::sim {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> elf_of(const std::string& fixture) {
    std::string path = testing::fixture_path(fixture);
    path.replace(path.size() - 4, 4, ".elf");
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path write_temporary(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::path path = fs::temp_directory_path() /
                    ("tervane-sim-image-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// What reading the ELF as IMAGE says, or "accepted".
std::string refusal_of(const std::vector<std::uint8_t>& elf) {
    const fs::path path = write_temporary("broken.elf", elf);
    std::string said = "accepted";
    try {
        load_image_file(path.string());
    } catch (const setup_error& e) {
        said = e.what();
    }
    fs::remove(path);
    return said;
}

TEST(ImageFile, ElfGivesTheBytesOfItsLoadableSegment) {
    std::vector<std::uint8_t> elf = elf_of("sim_uart");
    fs::path path = write_temporary("uart.elf", elf);
    const board_image image = load_image_file(path.string());
    EXPECT_EQ(image.bytes, testing::fixture_image("sim_uart"));
    EXPECT_EQ(image.linked_address, 0x80060000u) << "placed where the fixture is linked";
    EXPECT_FALSE(load_image_file(testing::fixture_path("sim_uart")).linked_address) << "a raw image has no place";
    fs::remove(path);
}

TEST(ImageFile, RefusesBrokenElfFiles) {
    struct broken {
        const char* name;
        std::size_t offset;      // the byte changed
        std::uint8_t value;
        std::size_t keep;        // bytes kept (0: all)
        const char* reason;
    };
    static constexpr broken cases[] = {
        {"little-endian", 5, 1, 0, "not a 32-bit big-endian ELF"},
        {"64-bit", 4, 2, 0, "not a 32-bit big-endian ELF"},
        {"other machine", 19, 3, 0, "not a MIPS ELF"},
        {"header cut short", 0, 0x7f, 40, "ELF header cut short"},
        {"no loadable segment", 55, 6, 0, "no loadable segment"},  // PT_LOAD -> PT_PHDR
        {"segment past the end", 0, 0x7f, 0x10010, "segment runs past the file"},
        // e_entry 0x80060000 -> 0x80060004, one word into the segment.
        {"entry inside the segment", 27, 0x04, 0, "the entry point is not the loadable segment's first byte"},
        // p_flags R+X -> R.
        {"segment not executable", 79, 0x04, 0, "the loadable segment is not executable"},
    };
    for (const broken& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> elf = elf_of("sim_uart");
        ASSERT_GT(elf.size(), 0x10010u);
        ASSERT_EQ(elf[27], 0x00);  // the entry point's low byte
        ASSERT_EQ(elf[79], 0x05);  // the segment's flags: R and X
        elf[c.offset] = c.value;
        if (c.keep) elf.resize(c.keep);
        const std::string refusal = refusal_of(elf);
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    }
}

// Where and how the firmware could not place the segment: said of the
// segment, with its address. Words of the fixture's ELF rewritten: e_type at
// 16 (two bytes), the one program header's p_vaddr at 60, p_filesz at 68.
TEST(ImageFile, RefusesASegmentTheFirmwareCannotPlace) {
    struct placement {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        std::size_t width;
        const char* reason;
    };
    static constexpr placement cases[] = {
        {"a relocatable object", 16, 1, 2, "not an executable ELF: its type is 1, a relocatable object"},
        {"a shared object", 16, 3, 2, "not an executable ELF: its type is 3, a shared object"},
        {"linked in KSEG1", 60, 0xa0060000, 4,
         "the loadable segment is linked at 0xa0060000, not at a word-aligned KSEG0 address (0x80000000 to "
         "0x9ffffffc)"},
        {"linked at a physical address", 60, 0x00060000, 4, "the loadable segment is linked at 0x00060000, not at"},
        {"linked off a word", 60, 0x80060002, 4, "the loadable segment is linked at 0x80060002, not at"},
        {"no bytes in the file", 68, 0, 4, "the loadable segment is empty: it has no bytes in the file"},
    };
    for (const placement& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> elf = elf_of("sim_uart");
        ASSERT_EQ(tool::big_endian(elf, 60), 0x80060000u);
        for (std::size_t i = 0; i < c.width; ++i)
            elf.at(c.offset + i) = static_cast<std::uint8_t>(c.value >> (8 * (c.width - 1 - i)));
        const std::string refusal = refusal_of(elf);
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    }
}

// Memory beyond the segment's file bytes is zeroed by the firmware, as is
// counted in the image.
TEST(ImageFile, TellsHowMuchZeroedMemoryFollows) {
    std::vector<std::uint8_t> elf = elf_of("sim_uart");
    const std::uint32_t file_size = tool::big_endian(elf, 68);
    EXPECT_EQ(load_image_file(write_temporary("uart.elf", elf).string()).zeroed_after, 0u);
    const std::uint32_t memory_size = file_size + 40;
    for (std::size_t i = 0; i < 4; ++i)
        elf.at(72 + i) = static_cast<std::uint8_t>(memory_size >> (24 - 8 * i));
    fs::path path = write_temporary("uart.elf", elf);
    const board_image image = load_image_file(path.string());
    EXPECT_EQ(image.bytes.size(), file_size);
    EXPECT_EQ(image.zeroed_after, 40u);
    fs::remove(path);
}

}  // namespace
}  // namespace tervane::sim
