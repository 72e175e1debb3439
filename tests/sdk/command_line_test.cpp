// SPDX-License-Identifier: MIT
// The kit's programs answer --help and --version, and refuse every other
// argument, before they touch the card or the terminal: each runs in a
// pseudo-terminal on a simulated card of its own, and neither the terminal
// nor the card's bus log may show anything but the answer.
#include "card_test_support.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using pxb::e2e::ExitStatus;
using pxb::e2e::Terminal;

const char* const PROGRAMS[] = {"pxbutil", "dademo", "dodemo", "didemo", "pxbcal"};

// What the pseudo-terminal shows of lines written with "\n".
std::string on_terminal(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

std::string copyright_line_of_licence()
{
    std::ifstream licence(PXB_LICENSE_FILE);
    for (std::string line; std::getline(licence, line);)
        if (line.starts_with("Copyright (C) "))
            return line;
    return "(LICENSE has no copyright line)";
}

struct Outcome {
    ExitStatus status;
    std::string terminal;
    std::string err;
    std::string bus_log;
};

Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env = {})
{
    pxb::e2e::Options options;
    options.args = args;
    options.env = env;
    Terminal term(pxb::e2e::program_path(program), options);
    Outcome result{term.wait_exit(), "", "", ""};
    result.terminal = term.output();
    result.err = term.stderr_bytes();
    result.bus_log = card_test::run_program({PXBSIM, "--card", term.card(), "log", "--json"}).out;
    return result;
}

class CommandLine : public testing::TestWithParam<const char*> {};

TEST_P(CommandLine, HelpIsAUsageOnStandardOutput)
{
    const std::string program = GetParam();
    Outcome r = run(program, {"--help"});
    EXPECT_EQ(r.status, ExitStatus::code(0));
    EXPECT_TRUE(r.terminal.starts_with(on_terminal("Usage: " + program + " [-h|--help | -V|--version]\n")))
        << r.terminal;
    for (const std::string& part : {std::string("PXB7342_CARD"), "man " + program})
        EXPECT_NE(r.terminal.find(part), std::string::npos) << part << " missing in\n" << r.terminal;
    EXPECT_EQ(r.terminal.find('\x1b'), std::string::npos) << "the terminal was taken over";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.bus_log, "[]\n");
}

TEST_P(CommandLine, VersionNamesTheKitsVersionAndLicence)
{
    const std::string program = GetParam();
    Outcome r = run(program, {"--version"});
    EXPECT_EQ(r.status, ExitStatus::code(0));
    EXPECT_EQ(r.terminal, on_terminal(program + " (PXB-7342 kit) " PXB_PROJECT_VERSION "\n" +
                                      copyright_line_of_licence() + "\nLicense MIT.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.bus_log, "[]\n");
}

TEST_P(CommandLine, ShortOptionsAnswerAsTheLongOnes)
{
    const std::string program = GetParam();
    for (const auto& [short_option, long_option] :
         {std::pair{"-h", "--help"}, std::pair{"-V", "--version"}}) {
        Outcome by_short = run(program, {short_option});
        Outcome by_long = run(program, {long_option});
        EXPECT_EQ(by_short.status, ExitStatus::code(0)) << short_option;
        EXPECT_EQ(by_short.terminal, by_long.terminal) << short_option;
        EXPECT_EQ(by_short.err, "") << short_option;
    }
}

TEST_P(CommandLine, AnyOtherArgumentIsAUsageErrorAndStatusTwo)
{
    const std::string program = GetParam();
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"-x"}, "-x"},
        {{"--versions"}, "--versions"},
        {{"-h", "extra"}, "extra"},
        {{""}, ""},
        {{"--help", "extra"}, "extra"},
        {{"card0", "--version"}, "card0"},
        // Control bytes are written out: one line, nothing raw on the terminal.
        {{"\033[2J\n"}, "\\x1B[2J\\x0A"},
    };
    for (const auto& c : cases) {
        Outcome r = run(program, c.args);
        EXPECT_EQ(r.status, ExitStatus::code(2)) << c.named;
        EXPECT_EQ(r.terminal, "") << c.named;
        EXPECT_EQ(r.err, program + ": unknown argument \"" + c.named + "\" (" + program +
                             " takes only --help or --version)\nTry '" + program + " --help'.\n");
        EXPECT_EQ(r.bus_log, "[]\n") << c.named;
    }
}

// The answer comes before the host reads PXB7342_CARD: a value that names no
// card, which stops any program that opens its card, changes nothing.
TEST_P(CommandLine, AnswersBeforeTheCardIsChosen)
{
    const std::string program = GetParam();
    for (const char* option : {"--help", "--version"}) {
        Outcome r = run(program, {option}, {{"PXB7342_CARD", "no-such-card"}});
        EXPECT_EQ(r.status, ExitStatus::code(0)) << option << ": " << r.err;
        EXPECT_EQ(r.err, "") << option;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
