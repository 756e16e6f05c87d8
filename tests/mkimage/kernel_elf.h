#pragma once
// Small ELF kernels for the packer's tests, written field by field.

#include <cstdint>
#include <vector>

#include "tests/boot/boot_harness.h"

namespace boot_test {

struct segment_layout {
    std::uint32_t type, address, file_size;
    std::uint8_t fill;
    std::uint32_t memory_beyond = 64;  // zeroed memory after the file bytes
};

// A minimal big-endian MIPS executable (or ELF of elf_type) whose segments
// hold bytes of one value each, the entry point at `entry`.
bytes make_kernel_elf(const std::vector<segment_layout>& segments, std::uint32_t entry = 0x80060000,
                      std::uint32_t elf_type = 2);

// The same with the first segment's first word replaced by `instruction`.
bytes make_kernel_elf_starting_with(std::uint32_t instruction, std::uint32_t entry,
                                    std::uint32_t file_size = 0x200);

}  // namespace boot_test
