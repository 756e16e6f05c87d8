// Shared pieces of the system tests.

#include "tests/boot/system_fixtures.h"

namespace boot_test {

// Each of the 40 rounds adds 63 text bytes and 16 four-byte words, 127 bytes in all, so the kernel
// is 5080 bytes long and the same on every call.
bytes small_kernel() {
    bytes kernel;
    const std::string text = "Linux version 6.6 (a kernel stands in here) #1 Sun Dec 27 2026\n";
    for (int round = 0; round < 40; ++round) {
        kernel.insert(kernel.end(), text.begin(), text.end());
        for (std::uint32_t word = 0; word < 16; ++word) {
            // Rounds advance by 8 but hold 16 words, so the second half of one round's words
            // returns as the first half of the next.
            const std::uint32_t instruction = 0x27bd0000u + round * 8 + word;  // addiu sp, sp, n
            for (int shift = 24; shift >= 0; shift -= 8)
                kernel.push_back(static_cast<std::uint8_t>(instruction >> shift));
        }
    }
    return kernel;
}

bytes small_kernel_payload() { return liblzma_payload(small_kernel()); }

std::uint32_t variable_block_address(const packed_image& image) {
    const auto size = static_cast<std::uint32_t>(fs::file_size(image.bin));
    // An end already on a boundary stays put: size 0x1000 gives 0x81801000, size 0x1001 gives
    // 0x81801020.
    return (0x81800000u + size + 31) & ~31u;
}

void expect_kernel_entered(const sim_result& run) {
    EXPECT_EQ(run.exit_status, 0) << run.log;
    EXPECT_EQ(run.end, "kernel") << run.reason;
    EXPECT_EQ(run.pc, 0x80060000u);
}

void expect_halted(const sim_result& run) {
    EXPECT_EQ(run.exit_status, 1) << run.log;
    EXPECT_EQ(run.end, "halt") << run.reason;
}

}  // namespace boot_test
