#pragma once
// The small mixed input that the decoder's and the encoder's tests share.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzma_test {

// A deterministic mixed input: English-like text, big-endian MIPS-like machine
// words, and runs (zeros, 0xFF, short repeated patterns, a little noise), in
// turns until size bytes. The same seed always gives the same bytes; the
// encoder cross-check shows that its default one needs every kind of symbol.
std::vector<std::uint8_t> make_mixed_input(std::size_t size = 6144, std::uint32_t seed = 0x7e57a9e5);

}  // namespace lzma_test
