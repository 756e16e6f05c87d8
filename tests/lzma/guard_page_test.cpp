// Bounds proven with guard pages: the input's limit and the byte after the
// output's size bytes are the first bytes of inaccessible pages, so any read past
// the input or write past the output ends the test with a fault.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "tests/lzma/lzma_test_support.h"
#include "tests/lzma_support/guarded_region.h"
#include "tests/lzma_support/liblzma_reference.h"
#include "tests/lzma_support/mixed_input.h"

namespace {

using namespace lzma_test;

constexpr std::uint8_t fill = 0xA5;

// One liblzma stream, its data run placed against a guard and its output too.
class GuardedDecoding : public ::testing::Test {
protected:
    void prepare(const bytes& input, std::uint32_t header_slack) {
        reference_ = input;
        stream_ = liblzma_alone_encode(input, preset_settings(6, 1, 2, 2));
        set_header_size(stream_, input.size() + header_slack);
        size_ = static_cast<std::uint32_t>(input.size() + header_slack);
        input_region_ = std::make_unique<guarded_region>(stream_.size());
        output_region_ = std::make_unique<guarded_region>(size_);
        cells_.assign(probability_cell_count(1, 2), 0);
    }

    // Decodes the first `length` bytes of the data run (after the header).
    decode_result decode_prefix(std::size_t length, std::uint8_t** output) {
        const std::uint8_t* input = input_region_->place(stream_.data() + 13, length);
        *output = output_region_->tail(size_, fill);
        lzma_properties_block properties{1, 2, 2, nullptr};
        return lzma_decode_image(properties, cells_.data(), input, input + length, *output, size_);
    }

    std::size_t data_length() const { return stream_.size() - 13; }

    bytes reference_;
    bytes stream_;
    std::uint32_t size_ = 0;
    std::unique_ptr<guarded_region> input_region_;
    std::unique_ptr<guarded_region> output_region_;
    std::vector<std::uint32_t> cells_;
};

// The header's size is above the real one, so only the end marker ends decoding:
// every shorter run lacks bytes the decoder needs.
TEST_F(GuardedDecoding, EveryPrefixOfASmallStreamEndsInTheDataError) {
    prepare(make_mixed_input(), 64);
    std::uint8_t* output = nullptr;
    for (std::size_t length = 0; length < data_length(); ++length) {
        SCOPED_TRACE("data run of " + std::to_string(length) + " bytes");
        ASSERT_EQ(decode_prefix(length, &output), decode_result::data_error);
        ASSERT_EQ(check_partial_output(output, size_, reference_, fill), "");
    }
    ASSERT_EQ(decode_prefix(data_length(), &output), decode_result::success);
    EXPECT_EQ(check_partial_output(output, size_, reference_, fill), "");
    EXPECT_TRUE(bytes(output, output + reference_.size()) == reference_);
}

TEST_F(GuardedDecoding, SampledPrefixesOfALargeStreamEndInTheDataError) {
    prepare(mips_code_sample(256 * 1024), 64);
    std::mt19937 generator(11);
    std::vector<std::size_t> lengths = {0, 1, 4, 5, 6, data_length() - 2, data_length() - 1};
    for (int i = 0; i < 60; ++i)
        lengths.push_back(generator() % data_length());
    std::uint8_t* output = nullptr;
    for (std::size_t length : lengths) {
        SCOPED_TRACE("data run of " + std::to_string(length) + " bytes");
        ASSERT_EQ(decode_prefix(length, &output), decode_result::data_error);
        ASSERT_EQ(check_partial_output(output, size_, reference_, fill), "");
    }
    ASSERT_EQ(decode_prefix(data_length(), &output), decode_result::success);
    EXPECT_TRUE(bytes(output, output + reference_.size()) == reference_);
}

// With the real size the output ends exactly at the guard; cut copies and
// literals at smaller sizes stop there too (in the mixed input, 341 lies just
// after its first text, 3050 inside a run of 333 zeros).
TEST_F(GuardedDecoding, WritesNothingPastTheSize) {
    const bytes input = make_mixed_input();
    prepare(input, 0);
    for (std::uint32_t size : {static_cast<std::uint32_t>(input.size()), 1u, 2u, 341u, 3050u,
                               static_cast<std::uint32_t>(input.size() - 1)}) {
        SCOPED_TRACE("size " + std::to_string(size));
        size_ = size;
        std::uint8_t* output = nullptr;
        ASSERT_EQ(decode_prefix(data_length(), &output), decode_result::success);
        EXPECT_TRUE(bytes(output, output + size) == bytes(input.begin(), input.begin() + size));
    }
}

}  // namespace
