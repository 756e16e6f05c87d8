#pragma once
// Shared pieces of the system tests: the console texts of the three ends, the
// payloads most tests boot, and where the loader's places lie for an image.

#include <gtest/gtest.h>

#include <string>

#include "tests/boot/boot_harness.h"

namespace boot_test {

inline const std::string success_text =
    banner + "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n";
inline const std::string rejected_text = banner + "Incorrect LZMA stream properties!\n\nSystem halted!\n";
inline const std::string data_error_text =
    banner + "Decompressing kernel... failed, data error!\n\nSystem halted!\n";
inline const std::string short_payload_text = banner + "LZMA stream shorter than its header!\n\nSystem halted!\n";
inline const std::string bad_size_text = banner + "Incorrect kernel size in LZMA header!\n\nSystem halted!\n";

// The parameters the build uses by default.
inline constexpr lzma_test::lzma_parameters common{1, 2, 2};

// A small kernel of text and machine-code-like words, compressed by liblzma.
bytes small_kernel();
bytes small_kernel_payload();

// The variable block: the first 32-byte boundary at or above the image's end.
std::uint32_t variable_block_address(const packed_image& image);

// Exit status and end of a boot that reached the kernel, or the loader's halt.
void expect_kernel_entered(const sim_result& run);
void expect_halted(const sim_result& run);

}  // namespace boot_test
