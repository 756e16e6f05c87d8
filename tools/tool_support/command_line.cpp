// Every value option is declared to CLI11 as text that may be given many times
// (MultiOptionPolicy::TakeAll), so that a second one is seen here and refused
// with this tool's words instead of one of CLI11's; unknown words are kept as
// extras (allow_extras) for the same reason. CLI11 2.1 keeps the "--" that ends
// the options among the extras; it is dropped here.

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
    std::string help;
    CLI::Option* option;
    command_line::take_text take;
    bool* set;
};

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
};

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
    parts_->entries.push_back({kind::value, name, help, o, std::move(take), nullptr});
}

void command_line::repeated_option(const std::string& name, const std::string& value_name, const std::string& help,
                                   take_text take) {
    CLI::Option* o = parts_->app.add_option(name, help)->type_name(value_name + " (repeatable)");
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    parts_->entries.push_back({kind::repeated, name, help, o, std::move(take), nullptr});
}

void command_line::flag(const std::string& name, const std::string& help, bool& set) {
    CLI::Option* o = parts_->app.add_flag(name)->description(help);
    parts_->entries.push_back({kind::flag, name, help, o, {}, &set});
}

void command_line::argument(const std::string& name, const std::string& help, take_text take) {
    CLI::Option* o = parts_->app.add_option(name, help)->type_name("");
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    parts_->entries.push_back({kind::argument, name, help, o, std::move(take), nullptr});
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return false;
    } catch (const CLI::ParseError& error) {
        // With every value taken as text, CLI11 refuses only a value option
        // whose value is missing: the last word ("--lc"), or "--lc=" anywhere.
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (word == "--")
                break;
            const std::size_t equals = word.find('=');
            const bool empty_value = equals != std::string::npos && equals + 1 == word.size();
            const entry* e = parts_->find(word.substr(0, equals));
            if (e && (e->what == kind::value || e->what == kind::repeated) && (empty_value || i + 1 == argc))
                throw command_line_error(e->name + " needs a value: " + e->help);
        }
        throw command_line_error(error.what());
    }

    for (const std::string& extra : app.remaining()) {
        if (extra == "--")
            continue;
        if (extra.size() > 1 && extra[0] == '-')
            throw command_line_error("unknown option " + extra + " (see --help)");
        const entry* argument = nullptr;
        for (const entry& e : parts_->entries)
            if (e.what == kind::argument)
                argument = &e;
        if (argument)
            throw command_line_error("only one " + argument->name + " is taken, not also '" + extra + "'");
        throw command_line_error("unexpected argument '" + extra + "' (see --help)");
    }

    for (const entry& e : parts_->entries) {
        const std::vector<std::string>& texts = e.option->results();
        if (e.what == kind::flag) {
            for (const std::string& text : texts)
                if (text != "true")
                    throw command_line_error(e.name + " takes no value, not '" + text + "'");
            if (!texts.empty())
                *e.set = true;
            continue;
        }
        if (e.what == kind::value && texts.size() > 1)
            throw command_line_error(e.name + " is given twice ('" + texts[0] + "', then '" + texts[1] +
                                     "'); give it once");
        for (const std::string& text : texts) {
            try {
                e.take(text);
            } catch (const command_line_error& refusal) {
                throw command_line_error(e.name + " " + refusal.what());
            }
        }
    }
    return true;
}

}  // namespace tervane::tool
