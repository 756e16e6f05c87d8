// Start-up: where it is entered, what it does to coprocessor 0, the zeroed
// variable block, the boot arguments, and a busy serial port.

#include <gtest/gtest.h>

#include "processor.h"
#include "tests/boot/system_fixtures.h"

namespace boot_test {
namespace {

// Entered at the kernel load address, at another word-aligned address below the
// link address, and at one above it (the raw image, which the firmware places
// anywhere): the moved copy equals the image, and start-up passes exactly the
// moved lines, then one sync.
TEST(Startup, MovesTheImageFromWhereverItRuns) {
    const std::uint32_t addresses[] = {0x80060000u, 0x80400004, 0x81a00000};
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    const bytes raw = read_file(image.bin);
    const std::uint32_t variables = variable_block_address(image);
    for (const std::uint32_t address : addresses) {
        SCOPED_TRACE("entered at " + std::to_string(address));
        sim_options options;
        options.load_address = address;
        options.dumps = {{0x81800000u, static_cast<std::uint32_t>(raw.size())}};
        const sim_result run = boot(image_placed_at(image, address), options);
        EXPECT_EQ(run.console, on_the_wire(success_text));
        expect_kernel_entered(run);
        ASSERT_EQ(run.dumps.size(), 1u);
        EXPECT_TRUE(run.dumps[0] == raw) << "the moved copy differs from the image";
        ASSERT_FALSE(run.cache_passes.empty());
        const cache_pass& moved = run.cache_passes.front();
        EXPECT_EQ(moved.first_line, 0x81800000u);
        EXPECT_EQ(moved.last_line, variables - 32);
        EXPECT_EQ(moved.count, (variables - 0x81800000u) / 32);
        EXPECT_EQ(moved.operations, (std::vector<std::uint32_t>{0x15, 0x10}));
        EXPECT_EQ(run.syncs, 1u);
    }
}

TEST(Startup, AtTheLinkAddressSkipsTheMoveThePassAndTheSync) {
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    sim_options options;
    options.load_address = 0x81800000u;
    const sim_result run = boot(image_placed_at(image, 0x81800000u), options);
    EXPECT_EQ(run.console, on_the_wire(success_text));
    expect_kernel_entered(run);
    EXPECT_EQ(run.syncs, 0u);
    ASSERT_EQ(run.cache_passes.size(), 1u) << "only the pass over the kernel";
    EXPECT_EQ(run.cache_passes[0].first_line, 0x80060000u);
}

// The seven coprocessor-0 writes in their order, ehb after Status, a plain nop
// after Config, ehb after the timer; then the moved image's pass and its sync.
// Nothing else in the whole boot writes coprocessor 0 or runs ehb or sync.
TEST(Startup, WritesCoprocessorZeroInItsOrder) {
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    const bytes raw = read_file(image.bin);
    const sim_result run = boot(image.elf);
    expect_kernel_entered(run);

    struct step {
        const char* kind;
        std::uint32_t cp0_register;
    };
    constexpr step expected[] = {
        {"cp0_write", CP0_WATCHLO}, {"cp0_write", CP0_WATCHHI}, {"cp0_write", CP0_CAUSE},
        {"cp0_write", CP0_STATUS},  {"ehb", 0},                 {"cp0_write", CP0_CONFIG},
        {"cp0_write", CP0_COUNT},   {"cp0_write", CP0_COMPARE}, {"ehb", 0},
        {"cache_pass", 0},          {"sync", 0},                {"cache_pass", 0},
    };
    ASSERT_EQ(run.events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(run.events[i].kind, expected[i].kind);
        EXPECT_EQ(run.events[i].cp0_register, expected[i].cp0_register);
    }
    // Watch registers, Cause, Count and Compare are written with 0.
    for (const std::size_t i : {0, 1, 2, 6, 7})
        EXPECT_EQ(run.events[i].value, 0u) << "event " << i;
    // The instruction after the Config write, in the image as placed, is a nop.
    const std::uint32_t config_write = run.events[5].pc - 0x80060000u;
    EXPECT_EQ(big_endian(raw, config_write + 4), 0u);
    EXPECT_EQ(run.events[6].pc, run.events[5].pc + 8) << "Count follows the nop";
}

TEST(Startup, StatusGetsCu0AndLosesKsuErlExlIeOnly) {
    struct row {
        const char* name;
        std::uint32_t at_entry;
        std::uint32_t after;
    };
    constexpr row rows[] = {
        {"BEV and ERL set", 0x00400004, 0x10400000},
        {"BEV, the interrupt mask, ERL, EXL and IE", 0x0040ff07, 0x1040ff00},
        {"interrupt mask, EXL and IE", 0x0000ff03, 0x1000ff00},
    };
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sim_options options;
        options.status = r.at_entry;
        const sim_result run = boot(image.elf, options);
        expect_kernel_entered(run);
        EXPECT_EQ(run.status, r.after);
    }
}

// K0 at entry: 2 (uncached), 0 and 7. The simulated 24Kc's other Config bits
// are M (Config1 follows), BE and MT 1 (0x80008480); they stay as they are.
TEST(Startup, ConfigK0BecomesWriteBackAndNothingElseChanges) {
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    for (const std::uint32_t k0 : {2u, 0u, 7u}) {
        SCOPED_TRACE("K0 " + std::to_string(k0) + " at entry");
        sim_options options;
        options.config_k0 = k0;
        const sim_result run = boot(image.elf, options);
        expect_kernel_entered(run);
        EXPECT_EQ(run.config, 0x80008480u | 3u);
    }
}

// Whatever RAM held there, the variable block reads 0 in run_loader: after the
// short-payload guard, which comes before any word but kernel_load_address is
// written, and after a rejected properties byte, which leaves lzma_properties
// untouched.
TEST(Startup, VariableBlockStartsZeroWhateverRamHeld) {
    struct row {
        const char* name;
        bytes payload;
        std::uint32_t words[8];  // the eight words after the halt; ~0 stands for "not checked"
    };
    bytes rejected = lzma_test::alone_header(common, 1u << 16, 100);
    rejected[0] = 225;
    rejected.resize(40, 0);
    const row rows[] = {
        {"payload of 8 bytes", bytes(8, 0x5d), {0, 0, 0, 0, 0, 0, 0, 0x80060000}},
        {"properties 225", rejected, {40 - 13, ~0u, 0, 0, 0, 0, 100, 0x80060000}},
    };
    for (const row& r : rows) {
        scratch_folder folder;
        const packed_image image = pack_payload(folder, "image", r.payload);
        for (const std::uint32_t address : {0x80060000u, 0x81800000u}) {
            for (const char* fill : {"pattern", "random:1", "random:2"}) {
                SCOPED_TRACE(std::string(r.name) + ", fill " + fill + ", entered at " + std::to_string(address));
                sim_options options;
                options.fill = fill;
                options.load_address = address;
                options.dumps = {{variable_block_address(image), 32}};
                const sim_result run = boot(image_placed_at(image, address), options);
                expect_halted(run);
                ASSERT_EQ(run.dumps.size(), 1u);
                for (std::size_t word = 0; word < 8; ++word) {
                    if (r.words[word] != ~0u) {
                        EXPECT_EQ(big_endian(run.dumps[0], 4 * word), r.words[word]) << "word " << word;
                    }
                }
            }
        }
    }
}

TEST(Startup, BootArgumentsReachTheKernelUnchanged) {
    using words = std::array<std::uint32_t, 4>;
    const words cases[] = {{0, 0, 0, 0}, {~0u, ~0u, ~0u, ~0u}, {0x12345678, 0x9abcdef0, 0x80000001, 0x7fffffff}};
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    for (const std::uint32_t address : {0x80060000u, 0x81800000u}) {
        for (const words& arguments : cases) {
            SCOPED_TRACE("a0 " + std::to_string(arguments[0]) + ", entered at " + std::to_string(address));
            sim_options options;
            options.load_address = address;
            options.boot_arguments = arguments;
            const sim_result run = boot(image_placed_at(image, address), options);
            expect_kernel_entered(run);
            EXPECT_EQ(run.entry, arguments);
        }
    }
}

TEST(Startup, BusySerialPortGivesTheSameOutput) {
    scratch_folder folder;
    const packed_image image = pack_payload(folder, "image", small_kernel_payload(), true);
    for (const char* busy : {"0", "1", "5", "random:3"}) {
        SCOPED_TRACE(std::string("busy ") + busy);
        sim_options options;
        options.uart_busy = busy;
        const sim_result run = boot(image.elf, options);
        expect_kernel_entered(run);
        EXPECT_EQ(run.console, on_the_wire(success_text));
    }
}

}  // namespace
}  // namespace boot_test
