// The formatter through console_printf: the bytes on the wire and every write the
// formatter made, for each format, on an always-ready fake port.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console_fakes.h"

namespace {

using namespace std::string_literals;

// One argument word: a number, or the address of a string that the test places
// in guarded memory.
struct argument {
    // The argument word itself when is_text is false. For text it stays 0, and expect_format puts
    // the string's address in its place.
    std::uint32_t number = 0;
    std::string text;
    bool is_text = false;
};

// Taking 64 bits lets a table row give either a negative number or a full unsigned word. The cast
// keeps the low 32 bits, so word(-123) becomes 0xffffff85 and word(0xffffffff) stays as it is.
argument word(std::int64_t value) {
    return {static_cast<std::uint32_t>(value), {}, false};
}

// Keeps just the text, since no address exists while the tables are being built. expect_format
// places the text in guarded memory for the length of one row and passes that address.
argument address_of(std::string text) {
    return {0, std::move(text), true};
}

// One formatter call and all that it should leave behind. written and writes are separate checks,
// because a write can put nothing on the wire: an empty run has length 0, and the closing one-byte
// write is a dropped NUL. Thus "abc" expects the bytes "abc" but the lengths 3 and 1.
struct format_case {
    std::string name;
    std::string format;
    std::vector<argument> arguments;
    std::string written;               // the bytes on the wire
    std::vector<std::int32_t> writes;  // the length of every console_write call
    bool halts = false;
};

// What the console shows when a run or piece is longer than 256 bytes. It is 24 characters long,
// which is the 24 that ends the write lengths of every halting row; no end-of-format write of 1
// follows it.
const std::string fatal = "fatal error in lp_Print!";

// Every format is passed with this many words; a word the format should not take
// is still there to be taken by mistake.
constexpr std::size_t words_passed = 8;
// Differs from the words given in the tables, so a conversion that reads one argument too far
// shows up in the output. Its low byte is the letter Z, which is what a stray %c would print.
constexpr std::uint32_t unused_word = 0x5a5a5a5a;

// Runs one row from a fresh record: places its strings, fills all eight words, makes the call
// inside ends_in_halt, then compares the halt flag, the wire bytes and the write lengths. The
// checks are EXPECTs, so one failing row reports all its differences and the rows after it still
// run.
void expect_format(const format_case& row) {
    SCOPED_TRACE(row.name);
    // The fixture's SetUp clears the record once per test, but a test runs many rows. Without this
    // reset, the accesses and writes of earlier rows would be counted in this one.
    console_seen = console_record{};

    // The format and every string sit against a guard page, read-only.
    const guarded_bytes format(std::string(row.format) + '\0');
    // Owns the string regions until the function returns, because words holds bare addresses into
    // them. It is declared outside the lambda, so a halt, which jumps back into ends_in_halt, does
    // not skip its destructors.
    std::vector<std::unique_ptr<guarded_bytes>> texts;
    console_word words[words_passed];
    for (std::size_t i = 0; i < words_passed; ++i) {
        // Set first for every slot, then replaced where the row has an argument. A row with one
        // argument therefore passes that word followed by seven copies of unused_word.
        words[i] = unused_word;
        if (i < row.arguments.size()) {
            const argument& given = row.arguments[i];
            words[i] = given.number;
            if (given.is_text) {
                // The added NUL is the last byte of the region's content, so the formatter has to
                // stop exactly there when it measures a string.
                texts.push_back(std::make_unique<guarded_bytes>(given.text + '\0'));
                // A string travels as a plain argument word, so this cast needs a console_word
                // wide enough to hold a pointer.
                words[i] = reinterpret_cast<console_word>(texts.back()->data());
            }
        }
    }

    // The overlong rows end in halt, which leaves by longjmp and runs no destructors on the way.
    // The lambda therefore creates no objects of its own and just refers to what the enclosing
    // function owns.
    const bool halted = ends_in_halt([&] {
        console_printf(format.data(), words[0], words[1], words[2], words[3], words[4], words[5],
                       words[6], words[7]);
    });

    // Checked for ordinary rows too, where halts is false, so an unexpected halt fails the row
    // instead of passing as a short output.
    EXPECT_EQ(halted, row.halts);
    // The wire holds the bytes after the line-ending rule, so each line feed in a format or string
    // is expected as "\n\r".
    EXPECT_EQ(console_seen.wire(), row.written);
    // Lengths are taken as the formatter asked for them, before the line-ending rule and the
    // dropping of NUL. The start message thus counts 5 for "...\n\n", although 7 bytes reach the
    // port.
    EXPECT_EQ(console_seen.write_lengths(), row.writes);
    for (const write_call& call : console_seen.writes) {
        EXPECT_EQ(call.context, 0u);
    }
}

// Each row's name is in the trace of its failures, which tells apart rows that share this one
// loop.
void expect_formats(const std::vector<format_case>& rows) {
    for (const format_case& row : rows) {
        expect_format(row);
    }
}

// The longest run or piece that is accepted, and below it the shortest that halts. The two use
// different letters, so a failure shows which text was printed.
const std::string text_256(256, 't');
const std::string text_257(257, 'u');

// The formatter's edge cases, worked out by hand from the format language: the
// bytes on the wire after the line-ending rule, and every write's length (run,
// piece, run, ..., then the end-of-format write of 1). Alternatives are rows of
// their own.
const std::vector<format_case> formatter_cases = {
    {"start message", "Starting kernel at %08x...\n\n", {word(0x80060000)},
     "Starting kernel at 80060000...\n\r\n\r", {19, 8, 5, 1}},
    {"empty format", "", {}, "", {0, 1}},
    {"literal text only", "abc", {}, "abc", {3, 1}},
    {"%d of zero", "%d", {word(0)}, "0", {0, 1, 0, 1}},
    {"five conversions", "%d %d %d %d %d", {word(1), word(2), word(3), word(4), word(5)},
     "1 2 3 4 5", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
    {"number, string and character", "%x %s %c", {word(255), address_of("zz"), word(65)},
     "ff zz A", {0, 2, 1, 2, 1, 1, 0, 1}},
    {"percent sign at the end", "100%", {}, "100", {3, 0, 1}},
    {"%- cut short", "%-", {}, "", {0, 0, 1}},
    {"%. cut short", "%.", {}, "", {0, 0, 1}},
    {"%l cut short", "%l", {}, "", {0, 0, 1}},
    {"%5. cut short", "%5.", {}, "", {0, 0, 1}},
    {"%%", "%%", {}, "%", {0, 1, 0, 1}},
    {"%%d", "%%d", {word(3)}, "%d", {0, 1, 1, 1}},
    {"%q", "%q", {word(3)}, "q", {0, 1, 0, 1}},
    {"%i", "%i", {word(3)}, "i", {0, 1, 0, 1}},
    {"%p", "%p", {word(3)}, "p", {0, 1, 0, 1}},
    {"%n", "%n", {word(3)}, "n", {0, 1, 0, 1}},
    {"%5q drops the width", "%5q", {}, "q", {0, 1, 0, 1}},
    {"%+d", "%+d", {word(3)}, "+d", {0, 1, 1, 1}},
    {"% d", "% d", {word(3)}, " d", {0, 1, 1, 1}},
    {"%#x", "%#x", {word(3)}, "#x", {0, 1, 1, 1}},
    {"%*d", "%*d", {word(3)}, "*d", {0, 1, 1, 1}},
    {"%hd", "%hd", {word(3)}, "hd", {0, 1, 1, 1}},
    {"%ld %lx", "%ld %lx", {word(42), word(42)}, "42 2a", {0, 2, 1, 2, 0, 1}},
    {"%l-5d converts", "%l-5d", {word(42)}, "42   ", {0, 5, 0, 1}},
    {"%-ld", "%-ld", {word(42)}, "ld", {0, 1, 1, 1}},
    {"%lld", "%lld", {word(42)}, "ld", {0, 1, 1, 1}},
    {"%5ld", "%5ld", {word(42)}, "ld", {0, 1, 1, 1}},
    {"%08lx", "%08lx", {word(42)}, "lx", {0, 1, 1, 1}},
    {"%l08x converts", "%l08x", {word(42)}, "0000002a", {0, 8, 0, 1}},
    {"%0-5d", "%0-5d", {word(3)}, "-5d", {0, 1, 2, 1}},
    {"%--5d", "%--5d", {word(3)}, "-5d", {0, 1, 2, 1}},
    {"%.-5d", "%.-5d", {word(3)}, "-5d", {0, 1, 2, 1}},
    {"%5.3.2d", "%5.3.2d", {word(3)}, ".2d", {0, 1, 2, 1}},
    {"%.3d", "%.3d", {word(3)}, "3", {0, 1, 0, 1}},
    {"%.d", "%.d", {word(3)}, "3", {0, 1, 0, 1}},
    {"%0.5d", "%0.5d", {word(3)}, "3", {0, 1, 0, 1}},
    {"%5.2d", "%5.2d", {word(3)}, "    3", {0, 5, 0, 1}},
    // Every digit of a precision is skipped, however many: the letter comes after the last.
    {"%.10d", "%.10d", {word(3)}, "3", {0, 1, 0, 1}},
    {"%5.12x", "%5.12x", {word(255)}, "   ff", {0, 5, 0, 1}},
    {"%-3.300s: a precision past 256 is no width", "%-3.300s", {address_of("ab")}, "ab ",
     {0, 3, 0, 1}},
    {"%005d", "%005d", {word(3)}, "00003", {0, 5, 0, 1}},
    {"percent sign then line feed", "%\n", {}, "\n\r", {0, 1, 0, 1}},
    {"percent sign then 0xE9", "%\xe9", {}, "\xe9", {0, 1, 0, 1}},
    {"%c", "%c", {word(65)}, "A", {0, 1, 0, 1}},
    {"%c takes the low 8 bits", "%c", {word(0x12345641)}, "A", {0, 1, 0, 1}},
    {"%c%c%c", "%c%c%c", {word(65), word(66), word(67)}, "ABC", {0, 1, 0, 1, 0, 1, 0, 1}},
    {"%3c", "%3c", {word(65)}, "  A", {0, 3, 0, 1}},
    {"%03c pads with spaces", "%03c", {word(65)}, "  A", {0, 3, 0, 1}},
    {"%-3c", "%-3c", {word(65)}, "A  ", {0, 3, 0, 1}},
    {"%0c", "%0c", {word(65)}, "A", {0, 1, 0, 1}},
    {"%1c", "%1c", {word(65)}, "A", {0, 1, 0, 1}},
    {"%-c", "%-c", {word(65)}, "A", {0, 1, 0, 1}},
    {"%c of NUL is a dropped one-byte piece", "%c", {word(0)}, "", {0, 1, 0, 1}},
    {"%2c of NUL", "%2c", {word(0)}, " \0"s, {0, 2, 0, 1}},
    {"%-2c of NUL", "%-2c", {word(0)}, "\0 "s, {0, 2, 0, 1}},
    {"%s", "%s", {address_of("hello")}, "hello", {0, 5, 0, 1}},
    {"%8s", "%8s", {address_of("hello")}, "   hello", {0, 8, 0, 1}},
    {"%08s pads with spaces", "%08s", {address_of("hello")}, "   hello", {0, 8, 0, 1}},
    {"%-8s", "%-8s", {address_of("hello")}, "hello   ", {0, 8, 0, 1}},
    {"%3s never cuts", "%3s", {address_of("hello")}, "hello", {0, 5, 0, 1}},
    {"%.2s never cuts", "%.2s", {address_of("hello")}, "hello", {0, 5, 0, 1}},
    {"%.5s never cuts", "%.5s", {address_of("hello world")}, "hello world", {0, 11, 0, 1}},
    {"%s of an empty string", "%s", {address_of("")}, "", {0, 0, 0, 1}},
    {"%5s of an empty string", "%5s", {address_of("")}, "     ", {0, 5, 0, 1}},
    {"%-5s of an empty string", "%-5s", {address_of("")}, "     ", {0, 5, 0, 1}},
    {"%s%s", "%s%s", {address_of("ab"), address_of("cd")}, "abcd", {0, 2, 0, 2, 0, 1}},
    {"a percent sign in a string is text", "a%sb", {address_of("x%dy")}, "ax%dyb",
     {1, 4, 1, 1}},
    {"a line feed in a string", "x%sy", {address_of("1\n2")}, "x1\n\r2y", {1, 3, 1, 1}},
    {"256 characters of literal text", text_256, {}, text_256, {256, 1}},
    {"257 characters of literal text", text_257, {}, fatal, {24}, true},
    {"an over-long run after a conversion", "xy%d" + text_257, {word(5)}, "xy5" + fatal,
     {2, 1, 24}, true},
    {"two runs of 256 around a conversion", text_256 + "%d" + text_256, {word(1)},
     text_256 + "1" + text_256, {256, 1, 256, 1}},
    {"%256d", "%256d", {word(5)}, std::string(255, ' ') + "5", {0, 256, 0, 1}},
    {"%256c", "%256c", {word(65)}, std::string(255, ' ') + "A", {0, 256, 0, 1}},
    {"%s of 256 characters", "%s", {address_of(text_256)}, text_256, {0, 256, 0, 1}},
    {"%257d", "%257d", {word(5)}, fatal, {0, 24}, true},
    {"%257c", "%257c", {word(65)}, fatal, {0, 24}, true},
    {"%257s", "%257s", {address_of("hello")}, fatal, {0, 24}, true},
    {"%s of 257 characters", "%s", {address_of(text_257)}, fatal, {0, 24}, true},
    {"%-257c", "%-257c", {word(65)}, fatal, {0, 24}, true},
    {"width 2^32 + 1 wraps to 1", "%4294967297d", {word(5)}, "5", {0, 1, 0, 1}},
    {"width 2^31 reads as negative for d", "%2147483648d", {word(5)}, "5", {0, 1, 0, 1}},
    {"width 2^31 reads as negative for s", "%2147483648s", {address_of("hi")}, "hi",
     {0, 2, 0, 1}},
    {"width 2^31 - 1 on c", "%2147483647c", {word(65)}, fatal, {0, 24}, true},
    {"width 2^32 - 1 on c", "%4294967295c", {word(65)}, fatal, {0, 24}, true},
    {"width 2^31 - 1 on left-adjusted c", "%-2147483647c", {word(65)}, fatal, {0, 24}, true},
    {"width 2^32 - 1 on left-adjusted c", "%-4294967295c", {word(65)}, fatal, {0, 24}, true},
    // Worked out by hand from the grammar: letters that convert nothing leave the
    // argument cursor where it was, and letters are case-sensitive (b has no twin,
    // nor have c and s).
    {"upper-case B, C and S are no conversions", "%B %C %S", {word(1), word(65)}, "B C S",
     {0, 1, 1, 1, 1, 1, 0, 1}},
    {"letters that take no word", "%q%%%-ld%d", {word(9)}, "q%ld9",
     {0, 1, 0, 1, 0, 1, 1, 1, 0, 1}},
};

using Formatter = ConsoleTest;

// The order of the rows does not matter, since expect_format starts each one with a new record and
// an always-ready port.
TEST_F(Formatter, WritesEachRunAndPieceOnceAndStopsOnOverlongOnes) {
    expect_formats(formatter_cases);
}

// A shorter row for formats that are a single conversion. The lengths need not be written out,
// because they follow from the piece.
struct number_case {
    const char* conversion;
    argument given;
    std::string piece;
};

// The number letters, one conversion each, worked out by hand from the bases and
// fill rules: the piece, and so the length, written between the two empty runs.
const number_case number_cases[] = {
    {"%b", word(5), "101"},
    {"%b", word(0xffffffff), std::string(32, '1')},
    {"%o", word(8), "10"},
    {"%O", word(8), "10"},
    {"%O", word(0xffffffff), "3" + std::string(10, '7')},
    {"%d", word(-123), "-123"},
    {"%D", word(-123), "-123"},
    {"%d", word(-2147483648), "-2147483648"},
    {"%d", word(0), "0"},
    {"%u", word(0xffffffff), "4294967295"},
    {"%U", word(0xffffffff), "4294967295"},
    {"%x", word(0xffffffff), "ffffffff"},
    {"%x", word(0x81cccab4), "81cccab4"},
    {"%X", word(0x81cccab4), "81CCCAB4"},
    {"%08x", word(0x80060000), "80060000"},
    {"%08X", word(255), "000000FF"},
    {"%8x", word(255), "      ff"},
    {"%-8x", word(255), "ff      "},
    {"%06d", word(-123), "-00123"},
    {"%6d", word(-123), "  -123"},
    {"%-06d", word(-123), "-123  "},
    {"%04d", word(-123), "-123"},
    {"%03d", word(-5), "-05"},
    {"%02d", word(-5), "-5"},
    {"%05u", word(42), "00042"},
    {"%5b", word(5), "  101"},
    {"%-5o", word(8), "10   "},
    {"%ld", word(-7), "-7"},
    {"%lX", word(255), "FF"},
    {"%256d", word(1), std::string(255, ' ') + "1"},
    // Only d and D read the word as signed.
    {"%u", word(-1), "4294967295"},
    {"%x", word(-1), "ffffffff"},
};

// Turns each number_case into a format_case and runs it through the same checks. With nothing
// around the conversion, the runs before and after it are empty, so "%06d" of -123 expects the
// lengths 0, 6, 0 and 1.
TEST_F(Formatter, ConvertsEachNumberLetterIntoOnePiece) {
    std::vector<format_case> rows;
    for (const number_case& row : number_cases) {
        // The name shows the word as unsigned, so the row for "%d" of -123 is traced as "%d of
        // 4294967173".
        rows.push_back({row.conversion + " of "s + std::to_string(row.given.number), row.conversion,
                        {row.given}, row.piece,
                        {0, static_cast<std::int32_t>(row.piece.size()), 0, 1}});
    }
    expect_formats(rows);
}

// Six conversions with no text between them, each given a different value. A skipped, repeated or
// swapped word changes the output: 10, 11, 2, 9, 12 and -13 must come out as a, B, 10, 11, 12 and
// -13.
TEST_F(Formatter, TakesTheArgumentWordsInOrder) {
    expect_format({"six number letters", "%x%X%b%o%u%d",
                   {word(10), word(11), word(2), word(9), word(12), word(-13)}, "aB101112-13",
                   {0, 1, 0, 1, 0, 2, 0, 2, 0, 2, 0, 3, 0, 1}});
}

// Compares buffer addresses, not just bytes, so it fails if the formatter copies literal runs or
// unknown letters elsewhere before writing them. The call is made outside ends_in_halt, so a halt
// here would abort the test program.
TEST_F(Formatter, WritesRunsAndLettersInPlaceFromTheFormat) {
    // A local array gives a known base address for the offsets below: "ab" at 0, q at 3, "cd" at
    // 4, and the closing NUL at 9.
    const char format[] = "ab%qcd%5s";
    // The explicit length 4 takes in the literal's NUL, which a string_view made from "xyz" alone
    // would leave out.
    const guarded_bytes text(std::string_view("xyz", 4));
    console_printf(format, reinterpret_cast<console_word>(text.data()));

    // An ASSERT, because the lines below index up to writes[5] and must not run on a shorter list.
    ASSERT_EQ(console_seen.write_lengths(), (std::vector<std::int32_t>{2, 1, 2, 5, 0, 1}));
    EXPECT_EQ(console_seen.writes[0].buffer, format);
    EXPECT_EQ(console_seen.writes[1].buffer, format + 3);
    EXPECT_EQ(console_seen.writes[2].buffer, format + 4);
    // The empty run after the last conversion still points at the format's end. writes[3] is
    // passed over here: it is the padded piece "  xyz", which does not occur in the format.
    EXPECT_EQ(console_seen.writes[4].buffer, format + 9);
    // The end-of-format write: one NUL byte, which the write routine drops.
    EXPECT_EQ(*console_seen.writes[5].buffer, '\0');
    EXPECT_EQ(console_seen.wire(), "abqcd  xyz");
}

}  // namespace
