// SPDX-License-Identifier: MIT
// A command line read as every Linux tool of the kit reads it (the
// convention of getopt_long): long options (--name, --name=value,
// --name value), short ones (-x, -x value, -xvalue, and -xy for two that
// take no value), "--" ending the options. Anything else is an operand: a
// word that does not start with '-', "-" alone, a negative number (-5,
// -0.5), and every word after "--". An option given twice is refused: which
// of the two was meant? Only an option marked repeatable, whose every use
// adds one more (a rule of a list), may come again.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OptionSpec {
    const char* name;  // "card" for --card; null for a short option alone
    char letter;       // 'c' for -c; 0 for none
    bool takes_value;
    bool repeatable = false;  // each use adds one (e.g. a rule), never refused as given twice
};

// The option as messages name it, however it was written: "--card", or "-c"
// for a short option that has no long name.
std::string option_display_name(const OptionSpec& entry);

struct ReadOption {
    const OptionSpec* entry;  // null: an operand, in value
    std::string value;
    std::string spelled;  // the option as written ("-c", "--card"), for messages

    // The entry's long name, for a tool to tell its options apart; empty
    // for an operand or a short option that has no long name.
    std::string_view name() const { return entry && entry->name ? entry->name : ""; }
};

// What a command line got wrong, in one line (an unknown option, a value
// missing or given to an option that takes none, an option given twice).
struct OptionError {
    std::string message;
};

class OptionReader {
public:
    OptionReader(std::span<const std::string_view> args, std::span<const OptionSpec> specs);

    // The next option or operand, none at the end. Throws OptionError.
    std::optional<ReadOption> next();

private:
    const OptionSpec* long_spec(std::string_view name) const;
    const OptionSpec* short_spec(char letter) const;
    // The entry read, once; throws OptionError the second time.
    void take_once(const OptionSpec* entry);

    std::span<const std::string_view> args_;
    std::span<const OptionSpec> specs_;
    std::size_t at_ = 0;
    std::size_t in_word_ = 0;  // inside a group of short options: the next letter
    bool options_done_ = false;
    std::vector<bool> given_;  // per entry of specs_
};

// -h/--help or -V/--version before "--": which comes first, else none.
// Every tool answers them before it looks at anything else.
enum class Answer { help, version };
std::optional<Answer> help_or_version(std::span<const std::string_view> args);
