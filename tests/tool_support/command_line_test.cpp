// The command-line conventions both tools share, on a small command.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_support/command_line.h"
#include "tools/tool_support/numbers.h"
#include "tools/tool_support/tool_error.h"

namespace tervane::tool {
namespace {

// Where the callbacks in run() store what they are given. The defaults show through when an option
// is absent: an empty command line prints count=0, quiet=no and empty texts. Both -n and --text
// store into `name`.
struct parsed {
    std::uint64_t count = 0;
    std::string name;
    std::vector<std::string> marks;
    bool quiet = false;
    std::string file;
    bool count_given = false;
};

// "ERROR: ..." for a refusal, "HELP" for --help, else what was parsed.
std::string run(const std::vector<std::string>& words) {
    // Declared before `line`, whose callbacks and flag refer to it, so it outlives them. Each call
    // of run() starts from a fresh one, and no row sees values from the row before.
    parsed p;
    command_line line("demo", "demo [options] FILE", "the end");
    // The range is checked inside the callback, while parsing is under way, so a bad number
    // surfaces as a refusal of --count: the rows expect the option's name in front of the quoted
    // value.
    line.option("--count", "N", "how many, 0 to 9", [&](const std::string& text) { p.count = parse_number(text, 0, 9); });
    line.option("-n", "NAME", "a name", [&](const std::string& text) { p.name = text; });
    line.repeated_option("--mark", "M", "a mark", [&](const std::string& text) { p.marks.push_back(text); });
    line.option("--text", "TEXT", "a text whose help\nruns to two lines", [&](const std::string& text) { p.name = text; });
    line.flag("--quiet", "say less", p.quiet);
    line.argument("FILE", "the file", [&](const std::string& text) { p.file = text; });
    // The first entry stands for the program's name, as in main, and is not parsed as a word. The
    // other pointers borrow from `words`, which outlives the parse.
    std::vector<const char*> argv{"demo"};
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    try {
        // A false return means help was asked for. The search pins down one line of the help, its
        // column spacing included; if that line differs, the whole help text is returned instead
        // of HELP, so the failed comparison prints what was really there.
        if (!line.parse(static_cast<int>(argv.size()), argv.data()))
            return line.help().find("  --count N               how many, 0 to 9\n") != std::string::npos ? "HELP"
                                                                                                    : line.help();
    } catch (const command_line_error& e) {
        return std::string("ERROR: ") + e.what();
    }
    // The "(given)" mark separates an option that was present from a default of the same value:
    // `--count 0` would print count=0(given), no option at all count=0.
    std::string text = "count=" + std::to_string(p.count) + (line.given("--count") ? "(given)" : "") + " name=" +
                       p.name + " marks=";
    // A semicolon follows each mark, the last one too, so the order and the number of marks can be
    // read off: a then b gives "a;b;", none gives nothing.
    for (const std::string& m : p.marks)
        text += m + ";";
    return text + " quiet=" + (p.quiet ? "yes" : "no") + " file=" + p.file;
}

TEST(CommandLine, TakesEachFormOnce) {
    struct row {
        std::vector<std::string> words;
        std::string result;
    };
    // The rows cover a value as the next word, after = and run together with a short option (-nx
    // gives x). After -- a word such as -f is the file, not an option. Help wins even when a bad
    // value precedes it, as in `--count x -h`. A missing FILE is no error.
    const row rows[] = {
        {{}, "count=0 name= marks= quiet=no file="},
        {{"--count", "7", "-n", "x", "f"}, "count=7(given) name=x marks= quiet=no file=f"},
        {{"--count=0x9", "-nx", "--quiet", "f"}, "count=9(given) name=x marks= quiet=yes file=f"},
        {{"--mark", "a", "--mark", "b", "f"}, "count=0 name= marks=a;b; quiet=no file=f"},
        // The next word is the value, whatever it looks like.
        {{"-n", "--quiet"}, "count=0 name=--quiet marks= quiet=no file="},
        {{"--", "-f"}, "count=0 name= marks= quiet=no file=-f"},
        {{"f", "--"}, "count=0 name= marks= quiet=no file=f"},
        {{"--help"}, "HELP"},
        {{"--count", "x", "-h"}, "HELP"},
    };
    for (const row& r : rows) {
        std::string words;
        for (const std::string& w : r.words)
            words += w + " ";
        // Names the failing row by its words, since the loop runs them all through one EXPECT_EQ.
        SCOPED_TRACE(words);
        EXPECT_EQ(run(r.words), r.result);
    }
}

TEST(CommandLine, RefusesEachFaultInOneLine) {
    struct row {
        std::vector<std::string> words;
        std::string refusal;
    };
    // Each refusal is compared whole, so wording and quoting are part of the contract. Where a row
    // has two faults, the row also fixes which one is reported: `--count x f g` complains of x,
    // not of the second file, and `-hn` complains of the missing name although -h asks for help.
    const row rows[] = {
        {{"--count", "1", "--count", "2"}, "--count is given twice ('1', then '2'); give it once"},
        {{"--count", "010"}, "--count '010' has a leading zero (octal is not taken); accepted: a decimal or 0x "
                             "hexadecimal number from 0 to 9"},
        {{"--count", "-1"}, "--count '-1' has a sign; accepted: a decimal or 0x hexadecimal number from 0 to 9"},
        {{"--count"}, "--count needs a value: how many, 0 to 9"},
        {{"--count="}, "--count needs a value: how many, 0 to 9"},
        {{"--mark"}, "--mark needs a value: a mark"},
        {{"-n"}, "-n needs a value: a name"},
        {{"--quiet=yes"}, "--quiet takes no value, not 'yes'"},
        // A flag is given once, with no value of any form.
        {{"--quiet", "--quiet"}, "--quiet is given twice; give it once"},
        {{"--quiet=true"}, "--quiet takes no value, not 'true'"},
        {{"--quiet=", "f"}, "--quiet takes no value, not ''"},
        // An empty value after = is missing, and takes nothing from the next word.
        {{"--count=", "--quiet"}, "--count needs a value: how many, 0 to 9"},
        {{"--count=", "f"}, "--count needs a value: how many, 0 to 9"},
        // A help of several lines gives the value's name instead; short options
        // run together are read as CLI11 reads them.
        {{"f", "--text"}, "--text needs a value: TEXT (see --help)"},
        {{"--text=", "f"}, "--text needs a value: TEXT (see --help)"},
        {{"-hn"}, "-n needs a value: a name"},
        // A value's own refusal comes before a word too many.
        {{"--count", "x", "f", "g"}, "--count 'x' is not a number; accepted: a decimal or 0x hexadecimal number "
                                     "from 0 to 9"},
        {{"--count", "--quiet", "f", "g"}, "--count '--quiet' has a sign; accepted: a decimal or 0x hexadecimal "
                                           "number from 0 to 9"},
        // What is quoted shows its control characters, on the one line.
        {{"--count", "1\n"}, "--count '1\\n' has white space; accepted: a decimal or 0x hexadecimal number "
                             "from 0 to 9"},
        {{"f", "g\th"}, "only one FILE is taken, not also 'g\\th'"},
        {{"--bogus\x01"}, "unknown option --bogus\\x01 (see --help)"},
        {{"--bogus"}, "unknown option --bogus (see --help)"},
        {{"-x", "f"}, "unknown option -x (see --help)"},
        {{"f", "g"}, "only one FILE is taken, not also 'g'"},
        {{"f", "--", "g"}, "only one FILE is taken, not also 'g'"},
    };
    for (const row& r : rows) {
        std::string words;
        for (const std::string& w : r.words)
            words += w + " ";
        SCOPED_TRACE(words);
        // The prefix comes from run()'s catch block, so a command line that was accepted, or that
        // gave help, cannot match.
        EXPECT_EQ(run(r.words), "ERROR: " + r.refusal);
    }
}

}  // namespace
}  // namespace tervane::tool
