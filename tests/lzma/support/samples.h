#pragma once
// Sample inputs for the decoder's tests: real text and machine code from the
// system, and pseudo-random bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzma_test {

using bytes = std::vector<std::uint8_t>;

// Text from the system's licence texts, the first `limit` bytes.
bytes text_sample(std::size_t limit);
// MIPS machine code from the cross toolchain's libraries, the first `limit` bytes.
bytes mips_code_sample(std::size_t limit);
// Deterministic pseudo-random bytes.
bytes random_sample(std::size_t size, std::uint32_t seed);

}  // namespace lzma_test
