// Bounds proven with guard pages: the input's limit and the byte after the
// output's size bytes are the first bytes of inaccessible pages, so any read past
// the input or write past the output ends the test with a fault.

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "tests/lzma/support/liblzma_reference.h"
#include "tests/lzma/support/loader_decode.h"
#include "tests/lzma/support/mixed_input.h"
#include "tests/lzma/support/samples.h"

namespace {

using namespace lzma_test;

// One liblzma stream, its data run placed against a guard and its output too.
class GuardedDecoding : public ::testing::Test {
protected:
    void prepare(const bytes& input, std::uint32_t header_slack) {
        reference_ = input;
        stream_ = liblzma_alone_encode(input, preset_settings(6, 1, 2, 2));
        set_header_size(stream_, input.size() + header_slack);
        size_ = static_cast<std::uint32_t>(input.size() + header_slack);
    }

    // Decodes the first `length` bytes of the data run (after the header).
    loader_run decode_prefix(std::size_t length) const {
        return decode_with_loader({1, 2, 2}, std::span(stream_).subspan(13, length), size_);
    }

    std::size_t data_length() const { return stream_.size() - 13; }

    bytes reference_;
    bytes stream_;
    std::uint32_t size_ = 0;
};

// The header's size is above the real one, so only the end marker ends decoding:
// every shorter run lacks bytes the decoder needs.
TEST_F(GuardedDecoding, EveryPrefixOfASmallStreamEndsInTheDataError) {
    prepare(make_mixed_input(), 64);
    for (std::size_t length = 0; length < data_length(); ++length) {
        SCOPED_TRACE("data run of " + std::to_string(length) + " bytes");
        const loader_run run = decode_prefix(length);
        ASSERT_EQ(run.result, decode_result::data_error);
        ASSERT_EQ(check_partial_output(run.output, reference_, output_fill), "");
    }
    const loader_run run = decode_prefix(data_length());
    ASSERT_EQ(run.result, decode_result::success);
    EXPECT_EQ(check_partial_output(run.output, reference_, output_fill), "");
    EXPECT_TRUE(bytes(run.output.begin(), run.output.begin() + reference_.size()) == reference_);
}

TEST_F(GuardedDecoding, SampledPrefixesOfALargeStreamEndInTheDataError) {
    prepare(mips_code_sample(256 * 1024), 64);
    std::mt19937 generator(11);
    std::vector<std::size_t> lengths = {0, 1, 4, 5, 6, data_length() - 2, data_length() - 1};
    for (int i = 0; i < 60; ++i)
        lengths.push_back(generator() % data_length());
    for (std::size_t length : lengths) {
        SCOPED_TRACE("data run of " + std::to_string(length) + " bytes");
        const loader_run run = decode_prefix(length);
        ASSERT_EQ(run.result, decode_result::data_error);
        ASSERT_EQ(check_partial_output(run.output, reference_, output_fill), "");
    }
    const loader_run run = decode_prefix(data_length());
    ASSERT_EQ(run.result, decode_result::success);
    EXPECT_TRUE(bytes(run.output.begin(), run.output.begin() + reference_.size()) == reference_);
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
        const loader_run run = decode_prefix(data_length());
        ASSERT_EQ(run.result, decode_result::success);
        EXPECT_TRUE(run.output == bytes(input.begin(), input.begin() + size));
    }
}

}  // namespace
