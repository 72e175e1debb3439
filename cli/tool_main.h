// SPDX-License-Identifier: MIT
// What the Linux tools of the driver share around their own work: --help,
// --version, --card, and one line on standard error for what goes wrong.
#pragma once

#include "card_option.h"

#include <optional>
#include <string>

// A bad command line.
struct UsageError {
    std::string message;
};

// choose_card, a --card that names no card (an empty one too) being a usage
// error.
ChosenCard card_named_on_command_line(const std::optional<std::string>& card_option);

// The number an option was given, in low-high; else a UsageError
// "OPTION "TEXT" is out of range: LOW-HIGH" (no number is out of range too).
long bounded_number(const std::string& option, const std::string& text, long low, long high);

struct ToolHelp {
    const char* program;  // "pxbio"
    const char* usage;    // the usage lines
    const char* details;  // the rest of --help
};

// A usage error as every tool of the kit says it: "PROGRAM: what" (control
// bytes written as \xNN), then "Try 'PROGRAM --help'.", on standard error.
void print_usage_error(const char* program, const std::string& message);

// -h/--help or -V/--version anywhere before "--" answers on standard output
// and gives 0, before the rest is looked at. Otherwise run's status; a
// UsageError or OptionError out of it is a usage error (print_usage_error),
// any other exception one line "PROGRAM: what"; both give status 2.
int tool_main(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv));
