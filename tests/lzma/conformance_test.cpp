// The decoder against liblzma: streams from its LZMA-alone encoder, with the
// header's size set to the real size as the build writes it, decode byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/lzma/lzma_decoder.h"
#include "tests/lzma/support/liblzma_reference.h"
#include "tests/lzma/support/loader_decode.h"
#include "tests/lzma/support/mixed_input.h"
#include "tests/lzma/support/samples.h"

namespace {

using namespace lzma_test;

// Encoded by liblzma, `settings`, and given the real size.
bytes payload_for(const bytes& input, const encoder_settings& settings) {
    bytes stream = liblzma_alone_encode(input, settings);
    set_header_size(stream, input.size());
    return stream;
}

void expect_decodes_to(const bytes& payload, const bytes& expected) {
    const decode_outcome outcome = decode_payload(payload);
    ASSERT_TRUE(outcome.header_accepted);
    ASSERT_EQ(outcome.result, decode_result::success);
    ASSERT_EQ(outcome.output.size(), expected.size());
    // Compared as a whole, so a failure shows no flood of bytes.
    EXPECT_TRUE(outcome.output == expected) << "decoded bytes differ";
}

// liblzma accepts lc + lp up to 4: 15 pairs of lc and lp, each with pb 0 to 4,
// on the mixed input that the properties sweep runs the other 150 bytes on.
TEST(LzmaConformance, DecodesEveryPropertiesByteThatLiblzmaEncodes) {
    const bytes input = make_mixed_input();
    int streams = 0;
    for (std::uint32_t pb = 0; pb <= 4; ++pb)
        for (std::uint32_t lp = 0; lp <= 4; ++lp)
            for (std::uint32_t lc = 0; lc + lp <= 4; ++lc) {
                const std::uint32_t byte = (pb * 5 + lp) * 9 + lc;
                SCOPED_TRACE("properties byte " + std::to_string(byte));
                bytes payload = payload_for(input, preset_settings(6, lc, lp, pb));
                ASSERT_EQ(payload[0], byte);
                expect_decodes_to(payload, input);
                // A size above the real one: the end marker ends decoding, and
                // then every byte of the stream is needed, down to the last, be
                // it read by the loop or only demanded by the final check.
                set_header_size(payload, input.size() + 1);
                EXPECT_EQ(decode_payload(payload).result, decode_result::success);
                payload.pop_back();
                EXPECT_EQ(decode_payload(payload).result, decode_result::data_error);
                ++streams;
            }
    EXPECT_EQ(streams, 75);
}

// Runs that repeat with periods 1 to 12: matches whose source overlaps what they
// write, at every distance around the copy's word size.
bytes periodic_sample() {
    const bytes pattern = random_sample(12, 5);
    bytes out;
    for (std::size_t period = 1; period <= 12; ++period)
        for (std::size_t i = 0; i < 1500; ++i)
            out.push_back(static_cast<std::uint8_t>(pattern[i % period] + period));
    return out;
}

struct named_input {
    const char* name;
    bytes data;
};

struct named_settings {
    const char* name;
    encoder_settings settings;
};

TEST(LzmaConformance, DecodesPresetsMatchFindersAndModesOnRealInputs) {
    const std::vector<named_input> inputs = {
        {"text", text_sample(150 * 1024)},
        {"MIPS code", mips_code_sample(400 * 1024)},
        {"zeros", bytes(300 * 1024, 0)},
        {"random", random_sample(64 * 1024, 3)},
        {"single byte", bytes{0x42}},
        {"periods 1 to 12", periodic_sample()},
    };
    auto with_finder = [](encoder_settings s, lzma_match_finder finder, lzma_mode mode) {
        s.match_finder = finder;
        s.mode = mode;
        return s;
    };
    const std::vector<named_settings> settings = {
        {"preset 0 (hc3, fast)", preset_settings(0, 3, 0, 2)},
        {"preset 2, lc 0 lp 0 pb 0", preset_settings(2, 0, 0, 0)},
        {"preset 6 (bt4, normal)", preset_settings(6, 3, 0, 2)},
        {"preset 9e, lc 1 lp 2 pb 2 (the kernel's)",
         preset_settings(9 | LZMA_PRESET_EXTREME, 1, 2, 2)},
        {"bt2 normal, lc 4 pb 4", with_finder(preset_settings(6, 4, 0, 4), LZMA_MF_BT2, LZMA_MODE_NORMAL)},
        {"bt3 fast, lp 4 pb 0", with_finder(preset_settings(6, 0, 4, 0), LZMA_MF_BT3, LZMA_MODE_FAST)},
        {"hc4 normal, lc 2 lp 2 pb 1", with_finder(preset_settings(6, 2, 2, 1), LZMA_MF_HC4, LZMA_MODE_NORMAL)},
    };
    for (const named_input& input : inputs)
        for (const named_settings& s : settings) {
            SCOPED_TRACE(std::string(input.name) + ", " + s.name);
            const bytes stream = liblzma_alone_encode(input.data, s.settings);
            ASSERT_TRUE(liblzma_decode_alone(stream) == input.data) << "reference round trip";
            bytes payload = stream;
            set_header_size(payload, input.data.size());
            expect_decodes_to(payload, input.data);
        }
}

// liblzma's own streams leave the size open and end in an end marker. With a
// header size above the real one the marker ends decoding; it then needs every
// byte of the stream, down to the last.
TEST(LzmaConformance, EndMarkerEndsDecodingAndNeedsTheWholeStream) {
    const bytes input = make_mixed_input();
    bytes payload = liblzma_alone_encode(input, preset_settings(6, 3, 0, 2));
    set_header_size(payload, input.size() + 100);
    {
        const decode_outcome outcome = decode_payload(payload);
        ASSERT_EQ(outcome.result, decode_result::success);
        EXPECT_TRUE(bytes(outcome.output.begin(), outcome.output.begin() + input.size()) == input);
        EXPECT_EQ(bytes(outcome.output.begin() + input.size(), outcome.output.end()),
                  bytes(100, 0xA5));
    }
    payload.pop_back();
    EXPECT_EQ(decode_payload(payload).result, decode_result::data_error);
}

// A size below the real one stops the loop there, in a literal or inside a copy
// (in the mixed input, 350 lies just after its first text, 3100 inside a run of
// 333 zeros).
TEST(LzmaConformance, StopsAtTheHeaderSize) {
    const bytes input = make_mixed_input();
    const bytes stream = liblzma_alone_encode(input, preset_settings(6, 3, 0, 2));
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{350},
                             std::size_t{3100}, input.size() - 1}) {
        SCOPED_TRACE("size " + std::to_string(size));
        bytes payload = stream;
        set_header_size(payload, size);
        expect_decodes_to(payload, bytes(input.begin(), input.begin() + size));
    }
}

// The first of the five priming bytes is shifted out unseen.
TEST(LzmaConformance, IgnoresTheFirstPrimingByte) {
    const bytes input = make_mixed_input();
    const bytes stream = payload_for(input, preset_settings(6, 3, 0, 2));
    for (std::uint8_t first : {0x00, 0x5A, 0xFF}) {
        SCOPED_TRACE("first byte " + std::to_string(first));
        bytes payload = stream;
        payload[13] = first;
        expect_decodes_to(payload, input);
    }
}

// The fill writes 1024 into exactly the cells that lc + lp ask for.
TEST(LzmaDecoder, FillsExactlyTheCellsOfItsPropertiesEvenWhenPrimingFails) {
    struct cells_case {
        std::uint32_t lc, lp;
    };
    constexpr cells_case cases[] = {{0, 0}, {1, 2}, {8, 0}, {0, 4}, {8, 4}};
    constexpr std::uint32_t sentinel = 0xDEADBEEF;
    constexpr std::size_t margin = 16;
    const std::uint8_t input[4] = {0, 1, 2, 3};
    for (const cells_case& c : cases)
        for (std::size_t length = 0; length <= 4; ++length) {
            SCOPED_TRACE("lc " + std::to_string(c.lc) + " lp " + std::to_string(c.lp) +
                         ", input of " + std::to_string(length) + " bytes");
            const std::uint32_t count = probability_cell_count(c.lc, c.lp);
            std::vector<std::uint32_t> cells(count + 2 * margin, sentinel);
            std::uint8_t output[4] = {0x11, 0x11, 0x11, 0x11};
            lzma_properties_block properties{c.lc, c.lp, 2, nullptr};
            EXPECT_EQ(lzma_decode_image(properties, cells.data() + margin, input, input + length,
                                        output, sizeof output),
                      decode_result::data_error);
            EXPECT_EQ(properties.probabilities, cells.data() + margin);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const bool inside = i >= margin && i < margin + count;
                if (cells[i] != (inside ? 1024u : sentinel)) {
                    ADD_FAILURE() << "cell " << i << " of " << cells.size() << " is " << cells[i];
                    break;
                }
            }
            EXPECT_EQ(bytes(output, output + 4), bytes(4, 0x11));
        }
}

// A size of 0 decodes nothing after the priming: five bytes are all it needs.
TEST(LzmaDecoder, SizeZeroNeedsOnlyThePrimingBytes) {
    const std::uint8_t input[5] = {0, 0x12, 0x34, 0x56, 0x78};
    std::vector<std::uint32_t> cells(probability_cell_count(0, 0));
    lzma_properties_block properties{0, 0, 0, nullptr};
    std::uint8_t output[1] = {0x11};
    EXPECT_EQ(lzma_decode_image(properties, cells.data(), input, input + 5, output, 0),
              decode_result::success);
    EXPECT_EQ(output[0], 0x11);
}

}  // namespace
