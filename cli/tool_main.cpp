// SPDX-License-Identifier: MIT
#include "tool_main.h"

#include "kit_version.h"

#include "card_facts.h"
#include "card_selection.h"
#include "options.h"
#include "output_check.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

// Runs a tool's own work so that help, errors and exit status come out alike everywhere.
// tool_main() calls checked_run(), which answers help or version itself or calls run, turning
// exceptions into a message and status 2. Any other status then depends on standard output having
// been written. The card and number helpers report bad values by throwing UsageError, which
// checked_run() catches when they are called inside run.
ChosenCard card_named_on_command_line(const std::optional<std::string>& card_option)
{
    // PXB7342_CARD empty means the default card; a --card left empty is a slip.
    if (card_option && card_option->empty())
        throw UsageError{"--card needs a card: sim, sim:NAME, hw, hw:ADDR, dev or dev:N"};
    try {
        return choose_card(card_option);
    } catch (const std::invalid_argument& e) {
        throw UsageError{e.what()};
    }
}

long bounded_number(const std::string& option, const std::string& text, long low, long high)
{
    // The bounds are compared as uint32_t, so low and high must not be negative: -1 would become
    // 4294967295.
    uint32_t value = 0;
    if (!card_facts::parse_number(text.data(), text.size(), &value) || value < static_cast<uint32_t>(low) ||
        value > static_cast<uint32_t>(high))
        throw UsageError{option + " " + quoted_value(text) + " is out of range: " + std::to_string(low) +
                         "-" + std::to_string(high)};
    return value;
}

void print_usage_error(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, printable_text(message).c_str(), program);
}

namespace {

int checked_run(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv))
{
    // Skips the program name, so argc must be at least 1.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (const std::optional<Answer> answer = help_or_version(args)) {
        if (*answer == Answer::help) {
            std::fputs(help.usage, stdout);
            std::fputs(help.details, stdout);
        } else {
            print_kit_version(help.program);
        }
        return 0;
    }
    try {
        // UsageError and OptionError do not derive from std::exception, so each needs a handler of
        // its own.
        return run(argc, argv);
    } catch (const UsageError& e) {
        print_usage_error(help.program, e.message);
        return 2;
    } catch (const OptionError& e) {
        print_usage_error(help.program, e.message);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", help.program, printable_text(e.what()).c_str());
        return 2;
    }
}

}  // namespace

int tool_main(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv))
{
    const int status = checked_run(argc, argv, help, run);
    // A run that failed has said why in its own line already.
    if (status == 2)
        return 2;
    // Help and version pass through here too: their 0 becomes 2 when the text could not be
    // written.
    return standard_output_written(help.program) ? status : 2;
}
