// SPDX-License-Identifier: MIT
// The command line of the kit's programs on Linux. The kit's own code reads
// no arguments (on DOS the programs ignore their command tail), so the host
// answers them: -h/--help and -V/--version on standard output with status 0,
// any other argument with a usage error (one line, then "Try 'PROGRAM
// --help'.") on standard error and status 2; an answer that could not be
// written (a full disk) with a line and status 2, as the tools do.
//
// This runs from .preinit_array, before every constructor of the program and
// of the libraries it links, so that neither the card nor the terminal is
// touched before the answer. It is linked into the kit's programs only
// (pxb_kit_command_line() in cmake/PxbVersion.cmake): a program of one's own
// on libpxb7342 keeps its arguments to itself.
#include "card_selection.h"
#include "kit_version.h"
#include "output_check.h"
#include "tool_main.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#ifndef PXB_KIT_PROGRAM
#error "PXB_KIT_PROGRAM names the program this is linked into"
#endif

namespace {

struct Usage {
    std::string_view program;
    const char* summary;
    const char* keys;
};

constexpr const char* CARD_HELP =
    "The card is the one PXB7342_CARD names: unset or \"sim\" the simulated card\n"
    "\"default\", sim:NAME another simulated card, hw the real card at 0x2C0\n"
    "(hw:ADDR at ADDR), dev the real card through the pxb7342 kernel driver\n"
    "(dev:N its card N). The program needs a terminal of at least 80 x 25 with\n"
    "a UTF-8 locale.\n";

constexpr Usage USAGES[] = {
    {"pxbutil",
     "The PXB-7342 card utility: a menu, and function testing with the sixteen\n"
     "digital inputs live, the sixteen output bits and the six D/A channels.\n",
     "Keys: F3 function testing; Tab, Left, Right switch panels; Space, PgUp, PgDn\n"
     "toggle output bits; Up, Down, Home, End move; PgUp/PgDn 0.1 V, Ins/Del\n"
     "0.01 V on a D/A channel; Esc goes back and quits.\n"},
    {"dademo", "Demonstration of the D/A channels: all six at 4095, 0 and 2048.\n",
     "Keys: any key but Esc goes to the next value, Esc at a step quits (status 1);\nany key ends the last "
     "step.\n"},
    {"dodemo", "Demonstration of the digital output: the word at 0xFFFF, 0x0000 and 0xAA55.\n",
     "Keys: any key but Esc goes to the next value, Esc at a step quits (status 1);\nany key ends the last "
     "step.\n"},
    {"didemo", "Demonstration of the digital input: the input word, live, in hexadecimal.\n",
     "Keys: any key ends it.\n"},
    {"pxbcal",
     "Calibration guide of the six D/A channels: four trimming steps, each\n"
     "channel driven to the code the step needs.\n",
     "Keys: any key goes to the next step.\n"},
};

constexpr int find_usage(std::string_view program)
{
    for (int i = 0; i < int(std::size(USAGES)); ++i)
        if (USAGES[i].program == program)
            return i;
    return -1;
}

// A program of the kit built under another name (the tests' builds over a
// substitute driver) keeps ignoring its arguments, as on DOS.
constexpr int THIS_PROGRAM = find_usage(PXB_KIT_PROGRAM);

void print_help(const Usage& usage)
{
    const char* name = usage.program.data();
    std::printf("Usage: %s [-h|--help | -V|--version]\n\n%s\n%s\n%s\n"
                "It takes no other argument. Exit status: 0 at a normal end, 2 when\n"
                "the card or the terminal cannot be had (see pxb7342(7)).\n"
                "Manual: man %s\n",
                name, usage.summary, usage.keys, CARD_HELP, name);
}

void answer_command_line(int argc, char** argv, char**)
{
    if (THIS_PROGRAM < 0 || argc < 2)
        return;
    const Usage& usage = USAGES[THIS_PROGRAM];
    const char* name = usage.program.data();
    const std::string_view first = argv[1];
    const bool help = first == "--help" || first == "-h";
    const bool version = first == "--version" || first == "-V";
    if (argc == 2 && help) {
        print_help(usage);
    } else if (argc == 2 && version) {
        print_kit_version(name);
    } else {
        const char* offending = help || version ? argv[2] : argv[1];
        print_usage_error(name, "unknown argument " + quoted_value(offending) + " (" + std::string(name) +
                                    " takes only --help or --version)");
        std::exit(2);
    }
    // An answer that could not be written is a failure, said in a line.
    std::exit(standard_output_written(name) ? 0 : 2);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const answer_at_start)(int, char**,
                                                                            char**) = answer_command_line;

}  // namespace
