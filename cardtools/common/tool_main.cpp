// SPDX-License-Identifier: MIT
#include "tool_main.h"

#include "card_selection.h"
#include "output_check.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>

// Surrounds a tool's run function with help, version and error handling, and helps it read its
// options. The option helpers throw UsageError, which passes out of run to checked_run and becomes
// one error line and status 2. tool_main then checks standard output, so a run that ended well
// still gives 2 when its output was not written.
void take_option_once(std::vector<std::string>& seen, const std::string& option)
{
    if (std::find(seen.begin(), seen.end(), option) != seen.end())
        throw UsageError{option + " is given twice"};
    seen.push_back(option);
}

ChosenCard card_named_on_command_line(const std::optional<std::string>& card_option)
{
    // PXB7342_CARD empty means the default card; a --card left empty is a slip.
    if (card_option && card_option->empty())
        throw UsageError{"--card needs a card: sim, sim:NAME, hw or hw:ADDR"};
    try {
        return choose_card(card_option);
    } catch (const std::invalid_argument& e) {
        // Changed to UsageError so that a bad card counts as a bad command line and can be
        // followed by the usage lines.
        throw UsageError{e.what()};
    }
}

namespace {

int checked_run(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv))
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(help.usage, stdout);
            std::fputs(help.details, stdout);
            return 0;
        }
        if (arg == "--version") {
            print_kit_version(help.program);
            return 0;
        }
    }
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        // The message may quote what the user typed, so it is escaped; the usage text is not, as
        // its line breaks must stay.
        std::fprintf(stderr, "%s: %s\n%s", help.program, printable_value(e.message).c_str(),
                     help.usage_after_error ? help.usage : "");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", help.program, printable_value(e.what()).c_str());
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
    return standard_output_written(help.program) ? status : 2;
}
