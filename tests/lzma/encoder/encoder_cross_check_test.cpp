// The test-side encoder against liblzma's decoder (used as a library only):
// whatever it writes with lc + lp up to 4 must decode to the same bytes there.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "tests/lzma/encoder/lzma_test_encoder.h"
#include "tests/lzma/support/liblzma_reference.h"
#include "tests/lzma/support/mixed_input.h"

namespace lzma_test {
namespace {

// The properties that liblzma accepts: lc + lp at most 4.
std::vector<std::uint8_t> liblzma_properties_bytes() {
    std::vector<std::uint8_t> bytes;
    for (unsigned byte = 0; byte < 225; ++byte) {
        const lzma_parameters p = parameters_from_byte(static_cast<std::uint8_t>(byte));
        if (p.lc + p.lp <= 4) {
            bytes.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return bytes;
}

std::vector<std::uint8_t> alone_file(lzma_parameters parameters, std::uint64_t size,
                                     const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> file = alone_header(parameters, 1u << 24, size);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

TEST(EncoderCrossCheck, PropertiesByteSplitsAndJoins) {
    // Header examples: 0x5D is lc 3 lp 0 pb 2; 0x6D is lc 1 lp 2 pb 2; 0xE0 is the largest.
    struct case_t { std::uint8_t byte; lzma_parameters p; };
    constexpr case_t cases[] = {{0x00, {0, 0, 0}}, {0x08, {8, 0, 0}}, {0x09, {0, 1, 0}}, {0x2C, {8, 4, 0}},
                                {0x2D, {0, 0, 1}}, {0x5D, {3, 0, 2}}, {0x6D, {1, 2, 2}}, {0xE0, {8, 4, 4}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        const lzma_parameters p = parameters_from_byte(c.byte);
        EXPECT_EQ(p.lc, c.p.lc);
        EXPECT_EQ(p.lp, c.p.lp);
        EXPECT_EQ(p.pb, c.p.pb);
        EXPECT_EQ(properties_byte(c.p), c.byte);
    }
    EXPECT_EQ(liblzma_properties_bytes().size(), 75u);
}

TEST(EncoderCrossCheck, HeaderFieldsAreLittleEndian) {
    const std::vector<std::uint8_t> header = alone_header({1, 2, 2}, 0x00800000, 15931661);
    const std::vector<std::uint8_t> expected = {0x6d, 0x00, 0x00, 0x80, 0x00, 0x0d, 0x19,
                                                0xf3, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(header, expected);
}

// The mixed input, every properties byte liblzma takes, three ways of ending:
// the real size alone, the real size and an end marker, the open size and a marker.
TEST(EncoderCrossCheck, MixedInputDecodesWithLiblzmaForEveryAcceptedProperties) {
    const std::vector<std::uint8_t> input = make_mixed_input();
    for (const std::uint8_t byte : liblzma_properties_bytes()) {
        const lzma_parameters p = parameters_from_byte(byte);
        for (const bool marker : {false, true}) {
            SCOPED_TRACE("properties " + std::to_string(byte) + (marker ? " with end marker" : ""));
            const std::vector<std::uint8_t> data = encode_whole_input(input, p, {.end_marker = marker});
            EXPECT_EQ(liblzma_decode_alone(alone_file(p, input.size(), data)), input);
            if (marker) {
                EXPECT_EQ(liblzma_decode_alone(alone_file(p, unknown_size, data)), input);
            }
        }
    }
}

TEST(EncoderCrossCheck, MixedInputUsesEverySymbolKind) {
    const std::vector<std::uint8_t> input = make_mixed_input();
    symbol_counts counts;
    const std::vector<std::uint8_t> data = encode_whole_input(input, {3, 0, 2}, {.counts = &counts});
    EXPECT_GT(counts.literals, 0u);
    EXPECT_GT(counts.matches, 0u);
    EXPECT_GT(counts.short_reps, 0u);
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE("long rep" + std::to_string(i));
        EXPECT_GT(counts.long_reps[i], 0u);
    }
    EXPECT_LT(data.size(), input.size() / 2);
}

std::vector<std::uint8_t> pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 23);
    }
    return bytes;
}

// Larger inputs of several kinds, with the properties common encoders use.
TEST(EncoderCrossCheck, LargerInputsDecodeWithLiblzma) {
    const std::vector<std::uint8_t> mixed = make_mixed_input(300000, 12345);
    struct case_t {
        const char* name;
        std::vector<std::uint8_t> input;
    };
    const case_t cases[] = {
        {"mixed", mixed},
        {"zeros", std::vector<std::uint8_t>(100000, 0)},
        {"random", pseudo_random_bytes(65536, 99)},
        {"one byte", {0x42}},
        {"nothing", {}},
    };
    constexpr lzma_parameters parameters[] = {{3, 0, 2}, {1, 2, 2}, {0, 2, 0}, {4, 0, 4}, {0, 4, 2}};
    for (const case_t& c : cases) {
        for (const lzma_parameters& p : parameters) {
            SCOPED_TRACE(std::string(c.name) + " properties " + std::to_string(properties_byte(p)));
            const std::vector<std::uint8_t> file = encode_alone_file(c.input, p);
            EXPECT_EQ(liblzma_decode_alone(file), c.input);
        }
    }
}

// Random symbol sequences reach what whole inputs rarely do: distances of every
// slot up to the output's length, every length range, reps in any order, and
// matched literals beside match bytes of every kind.
class random_symbols {
public:
    explicit random_symbols(std::uint32_t seed) : seed_(seed) {}
    std::uint32_t below(std::uint32_t n) {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_ % n;
    }
    std::uint32_t length() {
        switch (below(3)) {
            case 0: return 2 + below(8);
            case 1: return 10 + below(8);
            default: return 18 + below(256);
        }
    }
    // Spread over the slots: a random bit length, then random bits below it.
    std::uint32_t back_distance(std::uint32_t position) {
        const unsigned top = 31 - static_cast<unsigned>(std::countl_zero(position));
        const unsigned bits = below(top + 1);
        const std::uint32_t d = (1u << bits) | (((below(1u << 16) << 16) | below(1u << 16)) & ((1u << bits) - 1));
        return std::min(d, position);
    }

private:
    std::uint32_t seed_;
};

void write_random_symbols(symbol_writer& writer, random_symbols& random, std::size_t grow_to, unsigned symbols) {
    writer.literal(static_cast<std::uint8_t>(random.below(256)));
    while (writer.output().size() < grow_to) {   // long matches first, for far distances
        if (random.below(4) == 0) {
            writer.literal(static_cast<std::uint8_t>(random.below(256)));
        } else {
            const auto position = static_cast<std::uint32_t>(writer.output().size());
            writer.match(random.back_distance(position), longest_match - random.below(4));
        }
    }
    for (unsigned i = 0; i < symbols; ++i) {
        const auto position = static_cast<std::uint32_t>(writer.output().size());
        const std::uint32_t kind = random.below(8);
        if (kind < 3) {
            const std::uint8_t near = writer.output()[position - writer.rep(0)];
            writer.literal(random.below(2) == 0 ? near : static_cast<std::uint8_t>(random.below(256)));
        } else if (kind < 5) {
            writer.match(random.back_distance(position), random.length());
        } else if (kind == 5) {
            writer.short_rep();
        } else {
            writer.long_rep(random.below(4), random.length());
        }
    }
}

TEST(EncoderCrossCheck, RandomSymbolSequencesDecodeWithLiblzma) {
    constexpr lzma_parameters parameters[] = {{3, 0, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 4}, {2, 2, 1}, {1, 3, 3}};
    std::size_t carries = 0;
    std::uint32_t seed = 2024;
    for (const lzma_parameters& p : parameters) {
        for (const std::size_t grow_to : {std::size_t{0}, std::size_t{1} << 21}) {
            SCOPED_TRACE("properties " + std::to_string(properties_byte(p)) + " grown to " +
                         std::to_string(grow_to));
            random_symbols random(++seed);
            symbol_writer writer(p);
            write_random_symbols(writer, random, grow_to, 4000);
            writer.end_marker(random.below(272));
            ASSERT_TRUE(writer.valid());
            const std::vector<std::uint8_t> data = writer.stream();
            EXPECT_EQ(liblzma_decode_alone(alone_file(p, unknown_size, data)), writer.output());
            carries += writer.coder().carries_through_ff();
        }
    }
    // The carry through held 0xFF bytes is the range encoder's subtlest path.
    EXPECT_GT(carries, 0u);
}

// The bytes the decoder reads: five priming bytes plus one per normalisation.
// A stream complete but for the byte its final check demands is that long too.
TEST(EncoderCrossCheck, StreamAsReadIsThePrefixTheDecoderTakes) {
    symbol_writer writer({3, 0, 2});
    EXPECT_EQ(writer.stream(), std::vector<std::uint8_t>(5, 0));
    for (const char c : std::string("prefix of a stream")) {
        writer.literal(static_cast<std::uint8_t>(c));
    }
    const std::vector<std::uint8_t> full = writer.stream();
    const std::vector<std::uint8_t> read = writer.stream_as_read();
    EXPECT_EQ(full[0], 0);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), full.begin()));
    EXPECT_EQ(full.size() - read.size(), writer.coder().range() < normalisation_floor ? 1u : 0u);
}

}  // namespace
}  // namespace lzma_test
