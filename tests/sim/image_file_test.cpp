// Reading IMAGE: the one loadable segment of a big-endian MIPS ELF, or a raw
// image as it is. The ELFs are the fixtures' own, linked by the cross ld.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/sim/sim_test_support.h"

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
        fs::path path = write_temporary("broken.elf", elf);
        try {
            load_image_file(path.string());
            ADD_FAILURE() << "accepted";
        } catch (const setup_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        fs::remove(path);
    }
}

}  // namespace
}  // namespace tervane::sim
