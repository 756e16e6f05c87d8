// The 13-byte LZMA-alone header read: properties split, size, cursor, rejection.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "boot/payload_header.h"

namespace {

// One header and what the read must leave behind. lc, lp and pb count only for accepted headers;
// kernel_image_size is checked for rejected ones too.
struct header_case {
    const char* name;
    std::array<std::uint8_t, 13> header;
    bool accepted;
    // The properties byte is (pb * 5 + lp) * 9 + lc. 0x6d is 109 = 12 * 9 + 1, so lc is 1, and 12
    // = 2 * 5 + 2 gives lp 2 and pb 2. The largest valid byte is 224 = (4 * 5 + 4) * 9 + 8; 225
    // would need pb 5.
    std::uint32_t lc, lp, pb;
    // The low four bytes of the size field: 0d 19 f3 00 is 0x00f3190d, or 15931661.
    std::uint32_t kernel_image_size;
};

// Headers written by hand from the field layout: properties byte, dictionary
// size and unpacked size, little-endian.
constexpr header_case header_cases[] = {
    {"example lc 1 lp 2 pb 2", {0x6d, 0x00, 0x00, 0x80, 0x00, 0x0d, 0x19, 0xf3, 0, 0, 0, 0, 0},
     true, 1, 2, 2, 15931661},
    {"byte 0", {0x00, 0, 0, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true, 0, 0, 0, 1},
    {"byte 8: lc 8", {8, 0, 0, 0x80, 0, 2, 0, 0, 0, 0, 0, 0, 0}, true, 8, 0, 0, 2},
    {"byte 9: lp 1", {9, 0, 0, 0x80, 0, 3, 0, 0, 0, 0, 0, 0, 0}, true, 0, 1, 0, 3},
    {"byte 44: lc 8 lp 4", {44, 0, 0, 0x80, 0, 4, 0, 0, 0, 0, 0, 0, 0}, true, 8, 4, 0, 4},
    {"byte 45: pb 1", {45, 0, 0, 0x80, 0, 5, 0, 0, 0, 0, 0, 0, 0}, true, 0, 0, 1, 5},
    {"byte 93: lc 3 pb 2", {0x5d, 0, 0, 0x80, 0, 6, 0, 0, 0, 0, 0, 0, 0}, true, 3, 0, 2, 6},
    {"byte 224: the largest", {0xe0, 0, 0, 0x80, 0, 0, 0, 0x7a, 0x01, 0, 0, 0, 0},
     true, 8, 4, 4, 0x017a0000},
    {"byte 225: rejected", {0xe1, 0, 0, 0x80, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0},
     false, 0, 0, 0, 0x1234},
    {"byte 255: rejected", {0xff, 0, 0, 0x80, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0},
     false, 0, 0, 0, 0x12345678},
    {"high half ignored", {0x5d, 0, 0, 0x80, 0, 0x00, 0x10, 0, 0, 0xff, 0xff, 0xff, 0xff},
     true, 3, 0, 2, 0x1000},
    {"dictionary size 0", {0x5d, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0}, true, 3, 0, 2, 0x1000},
    {"dictionary size all ones", {0x5d, 0xff, 0xff, 0xff, 0xff, 0x00, 0x10, 0, 0, 0, 0, 0, 0},
     true, 3, 0, 2, 0x1000},
};

// What the header read must leave alone on rejection.
constexpr std::uint32_t untouched = 0x77777777;

// Each case runs on a freshly reset variable block, so nothing left by one header can satisfy the
// checks of the next.
TEST(PayloadHeader, ReadsAllThirteenBytesAndSplitsThePropertiesByte) {
    for (const header_case& c : header_cases) {
        SCOPED_TRACE(c.name);
        // The header, then three bytes of range-coded data that it must not take.
        std::uint8_t payload[16] = {};
        for (std::size_t i = 0; i < c.header.size(); ++i)
            payload[i] = c.header[i];
        // A nonzero byte right behind the header, so the payload does not simply go on in zeros.
        payload[13] = 0xAB;

        loader_variables = variable_block{};
        // Set after the reset, so that a rejected header can be seen to have written none of the
        // three; zeros would look like valid properties.
        loader_variables.lzma_properties = {untouched, untouched, untouched, nullptr};
        const header_result result = lzma_read_properties(payload, payload + sizeof payload);

        EXPECT_EQ(result, c.accepted ? header_result::accepted : header_result::rejected);
        // Checked without regard to acceptance: the size is stored and all 13 bytes are consumed
        // even when the properties byte is refused.
        EXPECT_EQ(loader_variables.kernel_image_size, c.kernel_image_size);
        EXPECT_EQ(loader_variables.payload_cursor, payload + 13);
        // 16 - 13 leaves the three bytes after the header.
        EXPECT_EQ(loader_variables.payload_remaining, sizeof payload - 13);
        const lzma_properties_block& p = loader_variables.lzma_properties;
        if (c.accepted) {
            EXPECT_EQ(p.lc, c.lc);
            EXPECT_EQ(p.lp, c.lp);
            EXPECT_EQ(p.pb, c.pb);
        } else {
            EXPECT_EQ(p.lc, untouched);
            EXPECT_EQ(p.lp, untouched);
            EXPECT_EQ(p.pb, untouched);
        }
        EXPECT_EQ(p.probabilities, nullptr);  // the decoder's set-up writes it
    }
}

// Sets the cursor and count by hand, with no header read, so that only the byte reader is under
// test.
TEST(PayloadHeader, NextPayloadByteMovesCursorAndCountTogether) {
    // 0x7f and 0x80 lie on either side of the sign bit; a sign-extended 0x80 would come back as
    // 0xffffff80 in 32 bits.
    const std::uint8_t payload[] = {0x00, 0x7f, 0x80, 0xff};
    loader_variables = variable_block{};
    loader_variables.payload_cursor = payload;
    loader_variables.payload_remaining = sizeof payload;
    for (std::uint8_t expected : payload) {
        EXPECT_EQ(next_payload_byte(), expected);  // zero-extended, never sign-extended
        // Cursor plus count must stay at the payload's end after every byte; moving one without
        // the other breaks the sum.
        EXPECT_EQ(loader_variables.payload_cursor + loader_variables.payload_remaining,
                  payload + sizeof payload);
    }
    // The loop reads exactly as many bytes as there are, so the reader is not called on an empty
    // payload.
    EXPECT_EQ(loader_variables.payload_remaining, 0u);
}

}  // namespace
