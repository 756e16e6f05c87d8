#pragma once
// The tools' command lines, described on CLI11: each option once, with its
// value's name and its help text, from which --help is made. CLI11 only finds
// the options and their texts; every value is converted by the option's own
// function (numbers through parse_number and parse_size), never by CLI11's
// conversions, which take octal and other forms.
//
// The conventions both tools keep, each refusal a command_line_error of one
// line that names the option and quotes the text as given (in_quotes):
//   - a value option or a flag given twice is refused, not the last one taken;
//   - a value that is missing (the last word, or "--lc=") is refused with the
//     option's one-line help, or its value's name when the help runs longer:
//     "-o needs a value: PREFIX (see --help)"; "--lc=" takes no next word;
//   - a flag given any value ("--strip-cr=true", "--strip-cr=") is refused;
//   - a value option written alone takes the next word as its value, whatever
//     it looks like (a number then refuses "-o" for its sign);
//   - each value's conversion runs before an unknown option or an argument too
//     many is refused, and its refusal gets the option's name in front:
//     "--lc '010' has a leading zero (octal is not taken); accepted: ...".

#include <functional>
#include <memory>
#include <string>

namespace tervane::tool {

class command_line {
public:
    // description: the first lines of --help; footer: its last lines.
    command_line(const std::string& tool, const std::string& description, const std::string& footer);
    ~command_line();
    command_line(const command_line&) = delete;
    command_line& operator=(const command_line&) = delete;

    using take_text = std::function<void(const std::string& text)>;

    // An option with one value, at most once.
    void option(const std::string& name, const std::string& value_name, const std::string& help, take_text take);
    // An option with one value, as often as wanted; take runs for each in order.
    void repeated_option(const std::string& name, const std::string& value_name, const std::string& help,
                         take_text take);
    // An option without a value; set becomes true when it is given.
    void flag(const std::string& name, const std::string& help, bool& set);
    // The one argument that is not an option.
    void argument(const std::string& name, const std::string& help, take_text take);

    // Parses the whole line and converts every value. False when --help was
    // asked for; throws command_line_error for a line that cannot be taken.
    bool parse(int argc, const char* const* argv);
    bool given(const std::string& name) const;
    // The --help text: the description, every option with its help, the footer.
    std::string help() const;

private:
    struct parts;
    std::unique_ptr<parts> parts_;
};

}  // namespace tervane::tool
