#pragma once
// liblzma, used as a library only: the reference decoder for LZMA-alone files.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lzma_test {

// Decodes a whole LZMA-alone file (header and data) with liblzma's decoder.
// Empty when liblzma reports an error or the file ends before the data does.
std::optional<std::vector<std::uint8_t>> liblzma_decode_alone(std::span<const std::uint8_t> file);

}  // namespace lzma_test
