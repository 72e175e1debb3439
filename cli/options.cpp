// SPDX-License-Identifier: MIT
#include "options.h"

#include "value_text.h"

namespace {

// Splits a command line into options and operands, one per call of next(), by a table of
// OptionSpec entries. at_ is the word being read; in_word_, when not zero, is the next letter in a
// group of short options, so -jf is handed out over two calls. An option's entry is looked up
// first, then checked for repetition, and only then is its value taken. help_or_version() is a
// separate scan that needs no table.
bool negative_number(std::string_view arg)
{
    return arg.size() > 1 && arg[0] == '-' && ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
}

}  // namespace

std::string option_display_name(const OptionSpec& entry)
{
    return entry.name ? std::string("--") + entry.name : std::string("-") + entry.letter;
}

OptionReader::OptionReader(std::span<const std::string_view> args, std::span<const OptionSpec> specs)
    : args_(args), specs_(specs), given_(specs.size(), false)
{}

void OptionReader::take_once(const OptionSpec* entry)
{
    // The entry must point into specs_, as its offset there is its index in given_. An option's
    // long and short forms share one entry, so -c after --card counts as a repeat.
    const auto index = static_cast<std::size_t>(entry - specs_.data());
    if (given_[index] && !entry->repeatable)
        throw OptionError{option_display_name(*entry) + " is given twice"};
    given_[index] = true;
}

const OptionSpec* OptionReader::long_spec(std::string_view name) const
{
    for (const OptionSpec& entry : specs_)
        if (entry.name && name == entry.name)
            return &entry;
    return nullptr;
}

const OptionSpec* OptionReader::short_spec(char letter) const
{
    // Letter 0 means no short form, so such an entry must not match.
    for (const OptionSpec& entry : specs_)
        if (entry.letter != 0 && entry.letter == letter)
            return &entry;
    return nullptr;
}

std::optional<ReadOption> OptionReader::next()
{
    if (in_word_ > 0) {
        // The rest of a group of short options: -jf, or -n3.
        const std::string_view word = args_[at_];
        const char letter = word[in_word_];
        const std::string spelled = std::string("-") + letter;
        const OptionSpec* entry = short_spec(letter);
        if (!entry)
            throw OptionError{"unknown option " + printable_value(spelled)};
        take_once(entry);
        ++in_word_;
        // The rest of the word is the value: -n3 gives 3. With nothing left, the next word is
        // taken whole, even if it begins with '-'.
        if (entry->takes_value) {
            std::string value(word.substr(in_word_));
            in_word_ = 0;
            ++at_;
            if (value.empty()) {
                if (at_ >= args_.size())
                    throw OptionError{spelled + " needs a value"};
                value = std::string(args_[at_++]);
            }
            return ReadOption{entry, value, spelled};
        }
        if (in_word_ >= word.size()) {
            in_word_ = 0;
            ++at_;
        }
        return ReadOption{entry, {}, spelled};
    }
    if (at_ >= args_.size())
        return std::nullopt;
    const std::string_view arg = args_[at_];
    // options_done_ is tested first, so a second "--" is an operand.
    if (options_done_ || arg == "-" || !arg.starts_with("-") || negative_number(arg)) {
        ++at_;
        return ReadOption{nullptr, std::string(arg), {}};
    }
    if (arg == "--") {
        options_done_ = true;
        ++at_;
        return next();
    }
    if (arg.starts_with("--")) {
        const std::size_t equals = arg.find('=');
        // For --card=sim the '=' is at 6, so the name is the 4 characters from 2 and the value
        // starts at 7.
        const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
        const std::string spelled = "--" + std::string(name);
        const OptionSpec* entry = long_spec(name);
        if (!entry)
            throw OptionError{"unknown option " + printable_value(spelled)};
        take_once(entry);
        ++at_;
        if (equals != std::string_view::npos) {
            if (!entry->takes_value)
                throw OptionError{spelled + " takes no value"};
            return ReadOption{entry, std::string(arg.substr(equals + 1)), spelled};
        }
        if (!entry->takes_value)
            return ReadOption{entry, {}, spelled};
        if (at_ >= args_.size())
            throw OptionError{spelled + " needs a value"};
        return ReadOption{entry, std::string(args_[at_++]), spelled};
    }
    // The word has at least two characters here, "-" alone having been returned as an operand, so
    // index 1 is valid.
    in_word_ = 1;
    return next();
}

std::optional<Answer> help_or_version(std::span<const std::string_view> args)
{
    // Words are compared whole and without the table: -h inside a group is not noticed, while
    // --help standing as another option's value is.
    for (std::string_view arg : args) {
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
            return Answer::help;
        if (arg == "--version" || arg == "-V")
            return Answer::version;
    }
    return std::nullopt;
}
