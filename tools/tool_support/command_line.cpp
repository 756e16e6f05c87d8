// Every value option is declared to CLI11 as text that may be given many times
// (MultiOptionPolicy::TakeAll), so that a second one is seen here and refused
// with this tool's words instead of one of CLI11's; unknown words are kept as
// extras (allow_extras) for the same reason. CLI11 2.1 keeps the "--" that ends
// the options among the extras; it is dropped here.
//
// Three forms CLI11 takes its own way are read from the words first: a flag
// with "=VALUE" (CLI11 takes "--quiet=true" as given, and "=yes" as an error
// of its own), and a value option with "=" and nothing after it (CLI11 then
// takes the next word as the value). The words are walked as CLI11 walks them:
// a value option written alone takes the next word, whatever it looks like.

#include "tools/tool_support/command_line.h"

#include <CLI/CLI.hpp>

#include <vector>

#include "tools/tool_support/tool_error.h"

namespace tervane::tool {

namespace {

enum class kind { value, repeated, flag, argument };

struct entry {
    kind what;
    std::string name;
    std::string value_name;
    std::string help;
    CLI::Option* option;
    command_line::take_text take;
    bool* set;
    bool takes_value() const { return what == kind::value || what == kind::repeated; }
};

// "--lc needs a value: literal context bits ..." with a one-line help, else
// the value's name and where the rest is: a refusal is one line.
command_line_error needs_a_value(const entry& e) {
    const bool one_line = e.help.find('\n') == std::string::npos;
    return command_line_error(e.name + " needs a value: " + (one_line ? e.help : e.value_name + " (see --help)"));
}

// CLI11's own text, on one line.
std::string one_line(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

}  // namespace

struct command_line::parts {
    CLI::App app;
    std::vector<entry> entries;
    const entry* find(const std::string& name) const {
        for (const entry& e : entries)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    void check_words(int argc, const char* const* argv) const;
};

void command_line::parts::check_words(int argc, const char* const* argv) const {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            return;
        if (word.rfind("--", 0) == 0) {
            const std::size_t equals = word.find('=');
            const entry* e = find(word.substr(0, equals));
            if (!e)
                continue;
            if (equals == std::string::npos) {
                if (e->takes_value())
                    ++i;  // its value, whatever it looks like
            } else if (e->what == kind::flag) {
                throw command_line_error(e->name + " takes no value, not " + in_quotes(word.substr(equals + 1)));
            } else if (e->takes_value() && equals + 1 == word.size()) {
                throw needs_a_value(*e);
            }
        } else if (word.size() == 2 && word[0] == '-') {
            const entry* e = find(word);
            if (e && e->takes_value())
                ++i;
        }
    }
}

command_line::command_line(const std::string& tool, const std::string& description, const std::string& footer)
    : parts_(new parts{CLI::App(description, tool), {}}) {
    CLI::App& app = parts_->app;
    app.set_help_flag("-h,--help", "this text, then exit with status 0");
    app.footer(footer);
    app.allow_extras();
    app.get_formatter()->column_width(26);
}

command_line::~command_line() = default;

void command_line::option(const std::string& name, const std::string& value_name, const std::string& help,
                          take_text take) {
    CLI::Option* o = parts_->app.add_option(name, help)->type_name(value_name);
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    parts_->entries.push_back({kind::value, name, value_name, help, o, std::move(take), nullptr});
}

void command_line::repeated_option(const std::string& name, const std::string& value_name, const std::string& help,
                                   take_text take) {
    CLI::Option* o = parts_->app.add_option(name, help)->type_name(value_name + " (repeatable)");
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    parts_->entries.push_back({kind::repeated, name, value_name, help, o, std::move(take), nullptr});
}

void command_line::flag(const std::string& name, const std::string& help, bool& set) {
    CLI::Option* o = parts_->app.add_flag(name)->description(help);
    parts_->entries.push_back({kind::flag, name, "", help, o, {}, &set});
}

void command_line::argument(const std::string& name, const std::string& help, take_text take) {
    CLI::Option* o = parts_->app.add_option(name, help)->type_name("");
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    parts_->entries.push_back({kind::argument, name, "", help, o, std::move(take), nullptr});
}

std::string command_line::help() const {
    return parts_->app.help();
}

bool command_line::given(const std::string& name) const {
    const entry* e = parts_->find(name);
    return e && e->option->count() > 0;
}

bool command_line::parse(int argc, const char* const* argv) {
    CLI::App& app = parts_->app;
    parts_->check_words(argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return false;
    } catch (const CLI::ParseError& error) {
        // With every value taken as text, what CLI11 still refuses is a value
        // option without its value, named first in its text ("-o: 1 required
        // PREFIX missing"): the last word, or the last of short options run
        // together ("-ho").
        const std::string text = error.what();
        for (const entry& e : parts_->entries)
            if (e.takes_value() && text.rfind(e.name + ":", 0) == 0)
                throw needs_a_value(e);
        throw command_line_error("cannot read the command line: " + one_line(text) + " (see --help)");
    }

    // Each option's own refusals first, in the order declared, then the words
    // that belong to none.
    for (const entry& e : parts_->entries) {
        const std::vector<std::string>& texts = e.option->results();
        if (e.what == kind::flag) {
            if (e.option->count() > 1)
                throw command_line_error(e.name + " is given twice; give it once");
            if (!texts.empty())
                *e.set = true;
            continue;
        }
        if (e.what == kind::value && texts.size() > 1)
            throw command_line_error(e.name + " is given twice (" + in_quotes(texts[0]) + ", then " + in_quotes(texts[1]) +
                                     "); give it once");
        for (const std::string& text : texts) {
            try {
                e.take(text);
            } catch (const command_line_error& refusal) {
                throw command_line_error(e.name + " " + refusal.what());
            }
        }
    }

    for (const std::string& extra : app.remaining()) {
        if (extra == "--")
            continue;
        if (extra.size() > 1 && extra[0] == '-')
            throw command_line_error("unknown option " + escaped(extra) + " (see --help)");
        const entry* argument = nullptr;
        for (const entry& e : parts_->entries)
            if (e.what == kind::argument)
                argument = &e;
        if (argument)
            throw command_line_error("only one " + argument->name + " is taken, not also " + in_quotes(extra));
        throw command_line_error("unexpected argument " + in_quotes(extra) + " (see --help)");
    }
    return true;
}

}  // namespace tervane::tool
