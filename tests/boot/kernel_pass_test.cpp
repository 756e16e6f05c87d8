// The cache pass over the kernel: every line holding a byte of the declared
// size gets Hit_Writeback_Inv_D then Hit_Invalidate_I, in rising order, once.

#include <gtest/gtest.h>

#include "tests/boot/system_fixtures.h"

namespace boot_test {
namespace {

constexpr std::uint32_t write_back_invalidate_d = 0x15;
constexpr std::uint32_t invalidate_i = 0x10;

// The one pass that starts at the kernel's first line.
const cache_pass* kernel_pass(const sim_result& run) {
    const cache_pass* found = nullptr;
    for (const cache_pass& pass : run.cache_passes) {
        if (pass.first_line == 0x80060000u) {
            EXPECT_EQ(found, nullptr) << "two passes start at the kernel";
            found = &pass;
        }
    }
    return found;
}

void expect_kernel_pass(const sim_result& run, std::uint32_t lines) {
    const cache_pass* pass = kernel_pass(run);
    ASSERT_NE(pass, nullptr) << "no pass over the kernel";
    EXPECT_EQ(pass->count, lines);
    EXPECT_EQ(pass->last_line, 0x80060000u + 32 * (lines - 1));
    EXPECT_EQ(pass->operations, (std::vector<std::uint32_t>{write_back_invalidate_d, invalidate_i}));
    // After "done!", before the start message.
    EXPECT_EQ(pass->console_bytes, on_the_wire(banner + "Decompressing kernel... done!\n").size());
}

TEST(KernelPass, CoversEveryLineOfTheDeclaredSize) {
    struct row {
        std::uint32_t size;
        std::uint32_t lines;
    };
    // Sizes around the 32-byte line: a kernel of zeros from the test encoder.
    constexpr row rows[] = {{1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const row& r : rows) {
        SCOPED_TRACE("size " + std::to_string(r.size));
        scratch_folder folder;
        const packed_image image =
            pack_payload(folder, "image", crafted_payload(common, zero_kernel_writer(common, r.size), r.size), true);
        const sim_result run = boot(image.elf);
        EXPECT_EQ(run.console, on_the_wire(success_text));
        expect_kernel_entered(run);
        expect_kernel_pass(run, r.lines);
    }
}

// 0x017a0000 zero bytes: the pass ends 32 bytes below 0x81800000, and no pass but
// start-up's own over the moved image touches a line at or above it.
TEST(KernelPass, LargestKernelStopsBelowTheLoader) {
    constexpr std::uint32_t largest = 0x017a0000;
    scratch_folder folder;
    const packed_image image =
        pack_payload(folder, "image", crafted_payload(common, zero_kernel_writer(common, largest), largest), true);
    sim_options options;
    options.dumps = {{0x81800000u - 32, 32}};
    const sim_result run = boot(image.elf, options);
    EXPECT_EQ(run.console, on_the_wire(success_text));
    expect_kernel_entered(run);
    expect_kernel_pass(run, largest / 32);
    for (const cache_pass& pass : run.cache_passes) {
        if (pass.first_line != 0x81800000u) {
            EXPECT_LT(pass.last_line, 0x81800000u);
        }
    }
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(run.dumps[0], bytes(32, 0)) << "the kernel's last line is decoded";
}

// An end marker after five literals, with a header size of 1000: "done!", then a
// pass over all 1000 declared bytes, the start message and the jump.
TEST(KernelPass, EndMarkerBeforeTheSizeStillPassesTheFullSize) {
    lzma_test::symbol_writer writer(common);
    for (const char c : std::string("hello"))
        writer.literal(static_cast<std::uint8_t>(c));
    writer.end_marker();
    scratch_folder folder;
    // Packed without the checks: the packer refuses an end marker before the size.
    const packed_image image = pack_payload(folder, "image", crafted_payload(common, writer, 1000));
    sim_options options;
    options.dumps = {{0x80060000u, 5}};
    const sim_result run = boot(image.elf, options);
    EXPECT_EQ(run.console, on_the_wire(success_text));
    expect_kernel_entered(run);
    expect_kernel_pass(run, (1000 + 31) / 32);
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(std::string(run.dumps[0].begin(), run.dumps[0].end()), "hello");
}

}  // namespace
}  // namespace boot_test
