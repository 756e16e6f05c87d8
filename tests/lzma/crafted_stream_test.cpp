// Exact symbol sequences, written by the test-side encoder, decoded by the
// loader's decoder over guarded memory: the input ends where an inaccessible
// page begins, and so does the output after its size bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "tests/lzma/support/liblzma_reference.h"
#include "tests/lzma/support/loader_decode.h"

namespace lzma_test {
namespace {

// The value a cell holds before the first bit coded with it: 1024 of 2048, so 0 and 1 start
// equally likely.
constexpr std::uint32_t initial_cell = 1024;

// Decoding a bit moves the cell it used away from the start value, so this holds only while no
// symbol has been decoded.
bool cells_all_initial(const loader_run& run) {
    return std::all_of(run.cells.begin(), run.cells.end(), [](std::uint32_t c) { return c == initial_cell; });
}

// The output buffer holds expected in front and the fill pattern behind.
void expect_output(const loader_run& d, std::span<const std::uint8_t> expected) {
    // Guards the two steps below, which index the output by expected.size(). A failed ASSERT
    // leaves this helper but not the test that called it.
    ASSERT_LE(expected.size(), d.output.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d.output.begin()));
    // Scans from the end of the expected bytes to the end of the buffer. A stray write of the fill
    // value itself would go unnoticed.
    const auto written_past = std::find_if(d.output.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                                           d.output.end(), [](std::uint8_t b) { return b != output_fill; });
    EXPECT_EQ(written_past, d.output.end()) << "a byte past the expected output was written";
}

// The span borrows the text's memory, so the text must outlive it; the callers here pass string
// literals. A plain char pointer is measured up to its first NUL, so an expected text cannot
// contain one.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Goes through unsigned bytes, so a char above 0x7F reaches the writer as 0x80 to 0xFF on any
// platform.
void literals(symbol_writer& w, std::string_view text) {
    for (const char c : text) {
        w.literal(static_cast<std::uint8_t>(c));
    }
}

// lc + lp is 3 here, within liblzma's limit of 4, so the valid cases with these parameters also
// run in the liblzma comparison.
constexpr lzma_parameters common{3, 0, 2};

struct crafted_case {
    const char* name;
    lzma_parameters parameters;
    // A plain function pointer, so the lambdas must capture nothing. Both table tests can then
    // replay a case on a fresh writer.
    void (*write)(symbol_writer&);
    // The output size given to the loader's decoder. It may lie above what the symbols produce,
    // when an end marker or an error stops decoding first, or below it, when the size cuts a
    // symbol short.
    std::uint32_t size;
    decode_result result;
    // The bytes in place afterwards; null: the writer's own output, cut to size.
    const char* expected;
};

// Back distances count from 1: match(2, 3) after "xy" gives "xyxyx". The stream holds the distance
// less one, so match(0xFFFFFFFF, 2) is sent as 0xFFFFFFFE, one below the end marker's value. All
// four reps start at back distance 1, which is why rep3 after "q" repeats the q. In the matched
// literal cases, 0xE1 meets match byte 0x61 and differs in the top bit; 0xE0 then meets 0xE1 and
// differs in the lowest.
const crafted_case crafted_cases[] = {
    {"short rep as the first symbol", common, [](symbol_writer& w) { w.short_rep(); },
     8, decode_result::data_error, ""},
    {"long rep0 as the first symbol", common, [](symbol_writer& w) { w.long_rep(0, 2); },
     8, decode_result::data_error, ""},
    {"long rep1 as the first symbol", {0, 0, 0}, [](symbol_writer& w) { w.long_rep(1, 5); },
     8, decode_result::data_error, ""},
    {"long rep3 of length 4 after one literal", common,
     [](symbol_writer& w) { literals(w, "q"); w.long_rep(3, 4); }, 5, decode_result::success, "qqqqq"},
    {"back distance 3 after two literals", common,
     [](symbol_writer& w) { literals(w, "xy"); w.match(3, 2); }, 8, decode_result::data_error, "xy"},
    {"back distance 2, length 3, after two literals", common,
     [](symbol_writer& w) { literals(w, "xy"); w.match(2, 3); }, 5, decode_result::success, "xyxyx"},
    {"back distance equal to the position copies from the first byte", common,
     [](symbol_writer& w) { literals(w, "xyz"); w.match(3, 4); }, 7, decode_result::success, "xyzxyzx"},
    {"distance 0xFFFFFFFE is refused, not taken as an end marker", common,
     [](symbol_writer& w) { literals(w, "abc"); w.match(0xFFFFFFFF, 2); }, 8, decode_result::data_error, "abc"},
    {"end marker after a Low length value (0) before the size", common,
     [](symbol_writer& w) { literals(w, "abc"); w.end_marker(0); }, 100, decode_result::success, "abc"},
    {"end marker after a Mid length value (8)", common,
     [](symbol_writer& w) { literals(w, "abc"); w.end_marker(8); }, 100, decode_result::success, "abc"},
    {"end marker after a High length value (198)", common,
     [](symbol_writer& w) { literals(w, "abc"); w.end_marker(198); }, 100, decode_result::success, "abc"},
    {"end marker right after a simple match", common,
     [](symbol_writer& w) { literals(w, "ab"); w.match(2, 4); w.end_marker(); }, 100, decode_result::success,
     "ababab"},
    {"end marker right after a short rep", common,
     [](symbol_writer& w) { literals(w, "ab"); w.short_rep(); w.end_marker(); }, 100, decode_result::success,
     "abb"},
    {"end marker after exactly the size is never read", common,
     [](symbol_writer& w) { literals(w, "abc"); w.end_marker(); }, 3, decode_result::success, "abc"},
    {"match of length 10 cut by a size of 5", common,
     [](symbol_writer& w) { literals(w, "m"); w.match(1, 10); }, 5, decode_result::success, "mmmmm"},
    {"size 0 decodes no symbol", common, [](symbol_writer& w) { literals(w, "abc"); },
     0, decode_result::success, ""},
    {"matched literals equal to their match byte", common,
     [](symbol_writer& w) { literals(w, "abc"); w.match(3, 3); literals(w, "a"); w.match(3, 2); literals(w, "a"); },
     10, decode_result::success, "abcabcabca"},
    {"matched literals that leave the match byte at the first and the last bit", common,
     [](symbol_writer& w) { literals(w, "abc"); w.match(3, 3); w.literal(0xE1); w.match(3, 2); w.literal(0xE0); },
     10, decode_result::success, "abcabc\xE1" "bc\xE0"},
    {"match of length 273 at distance 1", common,
     [](symbol_writer& w) { literals(w, "z"); w.match(1, 273); }, 274, decode_result::success, nullptr},
    {"every rep move, then a short rep", {0, 2, 1},
     [](symbol_writer& w) {
         literals(w, "0123456789");
         // Each match pushes its distance in front of the older ones. The position goes 10, 12,
         // 15, 17, 21, so each distance stays within what is already written.
         w.match(10, 2); w.match(7, 3); w.match(5, 2); w.match(3, 4);   // reps 3, 5, 7, 10
         // A chosen rep moves to the front: rep2 picks 7 and leaves 7, 3, 5, 10; rep3 picks 10 and
         // leaves 10, 7, 3, 5; rep1 picks 7 and leaves 7, 10, 3, 5; rep0 changes nothing. Position
         // 21 grows by 3, 2, 5, 2 and 1 to 34, and the last literal makes 35.
         w.long_rep(2, 3); w.long_rep(3, 2); w.long_rep(1, 5); w.long_rep(0, 2); w.short_rep();
         literals(w, "z");
     },
     35, decode_result::success, nullptr},
    {"lc 8 lp 4 pb 4: the whole previous byte and four position bits", {8, 4, 4},
     [](symbol_writer& w) { literals(w, "contexts "); w.match(9, 18); w.short_rep(); literals(w, "!"); },
     29, decode_result::success, nullptr},
    {"lc 0: the previous byte drops out of the literal context", {0, 0, 0},
     [](symbol_writer& w) { literals(w, "aaaabbbb"); w.match(4, 4); literals(w, "b"); }, 13,
     decode_result::success, "aaaabbbbbbbbb"},
};

TEST(CraftedStream, DecodesEachCraftedSequence) {
    for (const crafted_case& c : crafted_cases) {
        SCOPED_TRACE(c.name);
        symbol_writer writer(c.parameters);
        c.write(writer);
        // The writer still encodes a sequence that reaches back too far, but reports it as
        // invalid. This checks the table's result against the writer's own view before the decoder
        // is involved.
        EXPECT_EQ(writer.valid(), c.result == decode_result::success);
        std::vector<std::uint8_t> expected;
        if (c.expected != nullptr) {
            const std::span<const std::uint8_t> e = bytes_of(c.expected);
            expected.assign(e.begin(), e.end());
        } else {
            // With no text given, the writer's own output is the reference. The minimum keeps the
            // end iterator in range when a case's size exceeds what was written.
            expected.assign(writer.output().begin(),
                            writer.output().begin() + std::min<std::size_t>(c.size, writer.output().size()));
        }
        const loader_run d = decode_with_loader(c.parameters, writer.stream(), c.size);
        EXPECT_EQ(d.result, c.result);
        // Checked for refused streams too: the bytes decoded before the bad symbol must stand,
        // such as "xy", with nothing written after them.
        expect_output(d, expected);
    }
}

// What the test-side encoder writes and liblzma can read must read the same there.
TEST(CraftedStream, ValidSequencesDecodeTheSameWithLiblzma) {
    for (const crafted_case& c : crafted_cases) {
        // Refused sequences have no output to compare, and liblzma rejects lc + lp above 4, which
        // drops the lc 8 lp 4 case.
        if (c.result != decode_result::success || c.parameters.lc + c.parameters.lp > 4) {
            continue;
        }
        SCOPED_TRACE(c.name);
        symbol_writer writer(c.parameters);
        c.write(writer);
        // Uses the writer's full length, not the case's size, so the length 10 match cut to 5
        // bytes above is compared here as all 11. With an end marker the size is left open and the
        // marker has to end the stream.
        const std::uint64_t size = writer.ended() ? unknown_size : writer.output().size();
        // A 64 KiB dictionary exceeds the longest output in the table, 274 bytes, so it never
        // limits a back distance.
        std::vector<std::uint8_t> file = alone_header(c.parameters, 1u << 16, size);
        const std::vector<std::uint8_t> data = writer.stream();
        file.insert(file.end(), data.begin(), data.end());
        EXPECT_EQ(liblzma_decode_alone(file), writer.output());
    }
}

// Seven literals and a match of 7 at distance 7 give 14 bytes. Callers that decode the whole
// stream pass a larger size, so that the end marker is what stops it.
symbol_writer hello_writer() {
    symbol_writer w(common);
    literals(w, "hello, ");
    w.match(7, 7);
    w.end_marker();
    return w;
}

TEST(CraftedStream, FirstPrimingByteIsNeverExamined) {
    const symbol_writer writer = hello_writer();
    for (const std::uint8_t first : {0x00, 0x5A, 0xFF}) {
        // Cast so that the trace prints a number and not a character.
        SCOPED_TRACE(static_cast<int>(first));
        std::vector<std::uint8_t> stream = writer.stream();
        stream[0] = first;
        const loader_run d = decode_with_loader(common, stream, 32);
        EXPECT_EQ(d.result, decode_result::success);
        expect_output(d, bytes_of("hello, hello, "));
    }
}

TEST(CraftedStream, FiveBytesAreEnoughForSizeZero) {
    const std::vector<std::uint8_t> stream = symbol_writer(common).stream();
    // A writer given no symbols must flush to the priming bytes alone; otherwise the test would
    // say nothing about five being enough.
    ASSERT_EQ(stream.size(), priming_bytes);
    const loader_run d = decode_with_loader(common, stream, 0);
    EXPECT_EQ(d.result, decode_result::success);
}

TEST(CraftedStream, FewerThanFiveBytesFailInPrimingAfterTheCellsAreSet) {
    const std::vector<std::uint8_t> stream = hello_writer().stream();
    for (std::size_t length = 0; length < priming_bytes; ++length) {
        SCOPED_TRACE(length);
        const loader_run d = decode_with_loader(common, std::span(stream).first(length), 16);
        EXPECT_EQ(d.result, decode_result::data_error);
        // An empty expectation means the whole buffer must still hold the fill pattern.
        expect_output(d, {});
        EXPECT_TRUE(cells_all_initial(d));
    }
}

// Literals of a text, one more each time, until the decoder's range after the
// last symbol lies on the wanted side of 2^24; ended adds an end marker last.
std::optional<symbol_writer> writer_ending_with_range(bool at_least_floor, bool ended) {
    constexpr std::string_view text = "where the loop stops reading, the range decides";
    symbol_writer w(common);
    for (const char c : text) {
        w.literal(static_cast<std::uint8_t>(c));
        // The end marker goes onto a copy, so w stays a run of literals that the next round can
        // extend.
        symbol_writer candidate = w;
        if (ended) {
            candidate.end_marker();
        }
        // Looks at the range before any further normalisation, the same state in which the
        // decoder's loop stops.
        if ((candidate.coder().range() >= normalisation_floor) == at_least_floor) {
            return candidate;
        }
    }
    // No prefix of the text gave the wanted range; the caller asserts on this before using the
    // writer.
    return std::nullopt;
}

// The stream cut to exactly the bytes the loop reads: with range at 2^24 or more
// that is the whole stream and decodes; below, the final check wants one more
// byte and gives the data error, although every byte is produced.
TEST(CraftedStream, StreamEndingWhereTheLoopStopsReading) {
    for (const bool ended : {false, true}) {
        for (const bool at_least_floor : {true, false}) {
            SCOPED_TRACE(std::string(ended ? "end marker, " : "size reached, ") +
                         (at_least_floor ? "range at least 2^24" : "range below 2^24"));
            const std::optional<symbol_writer> w = writer_ending_with_range(at_least_floor, ended);
            ASSERT_TRUE(w.has_value());
            const std::vector<std::uint8_t> whole = w->stream();
            const std::vector<std::uint8_t> as_read = w->stream_as_read();
            // The decoder shifts in a byte just before a bit that needs it, not after the last
            // one. A range left below 2^24 therefore still owes one byte, which the whole stream
            // has and the bytes read by the loop lack.
            EXPECT_EQ(whole.size(), as_read.size() + (at_least_floor ? 0 : 1));
            // Ten bytes beyond the output keep the size from being reached, so the end marker ends
            // the loop. Without a marker the size is exact and ends it.
            const auto size = static_cast<std::uint32_t>(w->output().size() + (ended ? 10 : 0));

            const loader_run cut = decode_with_loader(common, as_read, size);
            EXPECT_EQ(cut.result, at_least_floor ? decode_result::success : decode_result::data_error);
            expect_output(cut, w->output());

            const loader_run full = decode_with_loader(common, whole, size);
            EXPECT_EQ(full.result, decode_result::success);
            expect_output(full, w->output());

            // One byte short of the whole stream fails either way.
            const loader_run short_one = decode_with_loader(common, std::span(whole).first(whole.size() - 1), size);
            // With the range below 2^24 this is the same cut as as_read and fails in the final
            // check; otherwise the loop itself runs out of input.
            EXPECT_EQ(short_one.result, decode_result::data_error);
        }
    }
}

}  // namespace
}  // namespace lzma_test
