#pragma once
// liblzma, used as a library only: the reference encoder and decoder for
// LZMA-alone files.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <lzma.h>

namespace lzma_test {

// How liblzma's LZMA-alone encoder is to compress.
struct encoder_settings {
    std::uint32_t preset;     // 0 to 9, optionally | LZMA_PRESET_EXTREME
    lzma_match_finder match_finder;
    lzma_mode mode;
    std::uint32_t lc, lp, pb;
};
// The settings of a preset as liblzma chooses them, with lc, lp and pb replaced.
encoder_settings preset_settings(std::uint32_t preset, std::uint32_t lc, std::uint32_t lp,
                                 std::uint32_t pb);
// The LZMA-alone file liblzma writes (size left open, end marker at the end).
// Throws when liblzma refuses the settings or fails.
std::vector<std::uint8_t> liblzma_alone_encode(std::span<const std::uint8_t> input,
                                               const encoder_settings& settings);
// Writes `size` into header bytes 5..12, low byte first, as the build does.
void set_header_size(std::vector<std::uint8_t>& file, std::uint64_t size);

// Decodes a whole LZMA-alone file (header and data) with liblzma's decoder.
// Empty when liblzma reports an error or the file ends before the data does.
std::optional<std::vector<std::uint8_t>> liblzma_decode_alone(std::span<const std::uint8_t> file);

}  // namespace lzma_test
