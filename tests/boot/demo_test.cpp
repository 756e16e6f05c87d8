// The demo kernel as `make run` boots it: packed from its raw binary or from its
// ELF (the same image either way), it runs on after the hand-off and greets with
// the boot arguments the simulated firmware passed.

#include <gtest/gtest.h>

#include "tests/boot/system_fixtures.h"

namespace boot_test {
namespace {

packed_image pack_kernel_file(const scratch_folder& folder, const std::string& name, const fs::path& kernel) {
    const program_run run = run_mkimage({"--kernel", kernel.string(), "-o", (folder / name).string()});
    EXPECT_EQ(run.status, 0) << run.output;
    return {folder / (name + ".bin"), folder / (name + ".elf")};
}

TEST(DemoKernel, BootsAndGreetsWithTheBootArguments) {
    scratch_folder folder;
    const packed_image from_raw = pack_kernel_file(folder, "raw", TERVANE_DEMO_KERNEL ".bin");
    const packed_image from_elf = pack_kernel_file(folder, "elf", TERVANE_DEMO_KERNEL ".elf");
    EXPECT_EQ(read_file(from_raw.bin), read_file(from_elf.bin));

    sim_options options;
    options.run_kernel = true;
    options.boot_arguments = std::array<std::uint32_t, 4>{0x00000001, 0x80a01000, 0x00000000, 0xffffffff};
    const sim_result run = boot(from_elf.elf, options);
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(run.console,
              on_the_wire(success_text +
                          "Hello from the demo kernel: a0=00000001 a1=80a01000 a2=00000000 a3=ffffffff\n"));
}

}  // namespace
}  // namespace boot_test
