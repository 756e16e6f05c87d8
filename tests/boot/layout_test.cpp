// Where the image's parts and the loader's RAM lie: the payload after the
// messages, the stack above the variable block with the argument slots free at
// its top, and the probability cells from stack_top upward. Every number of the
// board is written out here beside its case, so that a wrong value in the link
// description fails these tests instead of moving with them.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tests/boot/system_fixtures.h"

namespace boot_test {
namespace {

// The image is linked for 0x81800000. After it, at the first 32-byte boundary
// at or above its end: the variable block of 32 bytes, then the 8 KiB stack.
std::uint32_t variables_for(std::uint32_t image_bytes) {
    return (0x81800000 + image_bytes + 31) & ~31u;
}
std::uint32_t stack_top_for(std::uint32_t image_bytes) {
    return variables_for(image_bytes) + 32 + 8 * 1024;
}

std::uint32_t image_bytes(const packed_image& image) {
    return static_cast<std::uint32_t>(fs::file_size(image.bin));
}

// The simulator's "pattern" fill: every word of RAM holds this until written.
constexpr std::uint32_t fill_word = 0xdeadbeef;

// A section of the linked loader, by name.
tervane::tool::elf_section loader_section(const std::string& name) {
    const bytes elf = read_file(TERVANE_LOADER_CHECK_ELF);
    for (const tervane::tool::elf_section& section : tervane::tool::read_elf_sections(elf))
        if (section.name == name)
            return section;
    throw std::runtime_error("the linked loader has no section " + name);
}

// The image is the code, the messages, then the payload from the first 4-byte
// boundary after the messages to the image's end. The messages end where the
// board build's link check (the same loader objects and link description) puts
// the end of .rodata; the packed image must then be exactly that, rounded up to
// 4, plus the payload, with the payload as its tail.
TEST(Layout, PayloadStartsAtTheFirstFourByteBoundaryAfterTheMessages) {
    const tervane::tool::elf_section messages = loader_section(".rodata");
    ASSERT_GT(messages.size, 0u);
    const std::uint32_t messages_end = messages.address + messages.size - 0x81800000;
    const std::uint32_t payload_offset = (messages_end + 3) & ~3u;

    const bytes payload = small_kernel_payload();
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", payload, true);
    const bytes raw = read_file(image.bin);
    ASSERT_EQ(raw.size(), payload_offset + payload.size())
        << "messages end at offset " << messages_end << "; the payload must start at " << payload_offset;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), raw.begin() + payload_offset))
        << "the payload is not the image's tail";
}

// start-up sets sp to stack_top - 16: the 16 bytes below stack_top are
// run_loader's four argument slots, which nothing writes, and run_loader's frame
// begins right under them, its return address in the frame's top word. Dumped
// after a boot that reached the kernel, with RAM filled with 0xdeadbeef, entered
// from the firmware's place and at the link address.
TEST(Layout, StackStartsSixteenBytesBelowStackTop) {
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    const std::uint32_t stack_top = stack_top_for(image_bytes(image));
    for (const std::uint32_t address : {0x80060000u, 0x81800000u}) {
        SCOPED_TRACE("entered at " + std::to_string(address));
        sim_options options;
        options.fill = "pattern";
        options.load_address = address;
        options.dumps = {{stack_top - 32, 32}};
        const sim_result run = boot(image_placed_at(image, address), options);
        expect_kernel_entered(run);
        ASSERT_EQ(run.dumps.size(), 1u);
        ASSERT_EQ(run.dumps[0].size(), 32u);
        for (std::size_t offset = 16; offset < 32; offset += 4)
            EXPECT_EQ(big_endian(run.dumps[0], offset), fill_word)
                << "argument slot at stack_top - " << 32 - offset << " was written";
        EXPECT_NE(big_endian(run.dumps[0], 12), fill_word) << "nothing stored at stack_top - 20";
    }
}

// The cells' address, word 5 of the variable block, is stack_top: the variable
// block's start + 32 + 8 KiB. From there, for lc 1 and lp 2, lie 1846 + 768 x 8
// = 7,990 cells, every one written (1024 at the start, kept within 31 to 2017 by
// the decoding), and the word after the last still holds the fill.
TEST(Layout, CellsLieAtStackTopEightKibAboveTheVariableBlock) {
    const bytes payload = small_kernel_payload();
    ASSERT_EQ(payload[0], 1 + 9 * (2 + 5 * 2)) << "lc 1, lp 2, pb 2";
    constexpr std::uint32_t cells = 7990;
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", payload, true);
    const std::uint32_t variables = variables_for(image_bytes(image));
    const std::uint32_t stack_top = stack_top_for(image_bytes(image));
    sim_options options;
    options.fill = "pattern";
    options.dumps = {{variables, 32}, {stack_top, 4 * cells + 4}};
    const sim_result run = boot(image.elf, options);
    expect_kernel_entered(run);
    ASSERT_EQ(run.dumps.size(), 2u);

    EXPECT_EQ(big_endian(run.dumps[0], 4 * 5), stack_top) << "lzma_properties.probabilities";
    const bytes& area = run.dumps[1];
    ASSERT_EQ(area.size(), 4 * cells + 4);
    for (std::uint32_t cell = 0; cell < cells; ++cell) {
        const std::uint32_t value = big_endian(area, 4 * cell);
        if (value < 31 || value > 2017) {
            ADD_FAILURE() << "cell " << cell << " holds " << value << ", no probability";
            break;
        }
    }
    EXPECT_EQ(big_endian(area, 4 * cells), fill_word) << "a cell past the last one was written";
}

}  // namespace
}  // namespace boot_test
