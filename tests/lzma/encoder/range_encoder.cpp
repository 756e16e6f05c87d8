// The range encoder: the exact inverse of the loader's range decoder.

#include "tests/lzma/encoder/lzma_test_encoder.h"

namespace lzma_test {

void range_encoder::encode_bit(std::uint16_t& cell, unsigned bit) {
    normalise();
    const std::uint32_t bound = (range_ >> probability_bits) * cell;
    if (bit == 0) {
        range_ = bound;
        cell = static_cast<std::uint16_t>(cell + (((1u << probability_bits) - cell) >> adaptation_shift));
    } else {
        low_ += bound;
        range_ -= bound;
        cell = static_cast<std::uint16_t>(cell - (cell >> adaptation_shift));
    }
}

void range_encoder::encode_direct_bits(std::uint32_t value, unsigned count) {
    while (count-- > 0) {
        normalise();
        range_ >>= 1;
        if ((value >> count) & 1) {
            low_ += range_;
        }
    }
}

// The decoder takes its next byte before a bit whenever its range is below 2^24;
// doing the same here keeps range_ and the byte count equal to the decoder's.
void range_encoder::normalise() {
    if (range_ < normalisation_floor) {
        range_ <<= 8;
        shift_low();
        ++normalisations_;
    }
}

// Moves the top byte of low_ out. A byte below 0xFF can absorb any later carry,
// so everything held before it becomes final; a 0xFF byte is held back, since a
// carry would turn it into 0x00 and add one to the byte before it.
void range_encoder::shift_low() {
    const auto carry = static_cast<std::uint8_t>(low_ >> 32);
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || carry != 0) {
        if (carry != 0 && pending_ > 1) {
            ++carries_through_ff_;
        }
        bytes_.push_back(static_cast<std::uint8_t>(cache_ + carry));
        for (; pending_ > 1; --pending_) {
            bytes_.push_back(static_cast<std::uint8_t>(0xFF + carry));
        }
        pending_ = 0;
        cache_ = static_cast<std::uint8_t>(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

std::vector<std::uint8_t> range_encoder::flushed() const {
    range_encoder closing = *this;
    // The normalisation the decoder would make before a next bit comes first, so
    // that the byte its final check demands is there.
    closing.normalise();
    for (std::size_t i = 0; i < priming_bytes; ++i) {
        closing.shift_low();
    }
    return closing.bytes_;
}

}  // namespace lzma_test
