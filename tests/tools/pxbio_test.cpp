// SPDX-License-Identifier: MIT
// pxbio against the simulated card: each action's port accesses in the bus
// log, what it prints, watch, and bad arguments refused before any access.
#include "harness.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <csignal>
#include <ctime>

namespace tools_test {
namespace {

using card_test::ScopedCard;

// One command line with everything it may do: its accesses in order and its exact output.
struct ActionCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Access> accesses;  // from the card's register map at 0x2C0
    // The whole standard output; actions that write to the card print nothing.
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup and shows the name of a failed case instead
// of the bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* out)
{
    *out << c.name;
}

// A channel's two ports start at 0x2C0 + 2 x channel, high byte first: channel 5 with 4095 = 0xFFF
// writes 0x0F to 0x2CA, then 0xFF to 0x2CB. The digital words go the other way, low byte first at
// the higher port. The inputs are 0x1234, 4660 in JSON; bit 9 is bit 1 of the high byte 0x12, so
// it reads 1 and needs one access only.
const ActionCase ACTIONS[] = {
    {"DaCode", {"da", "5", "4095"}, {{'W', 0x2CA, 0x0F}, {'W', 0x2CB, 0xFF}}, ""},
    {"DaHexCode", {"da", "0", "0x123"}, {{'W', 0x2C0, 0x01}, {'W', 0x2C1, 0x23}}, ""},
    // 2.5 V x 4095 / 5 = 2047.5: halves go up.
    {"DaVoltsHalfwayRoundsUp", {"da", "1", "--volts", "2.5"}, {{'W', 0x2C2, 0x08}, {'W', 0x2C3, 0x00}}, ""},
    // 1.0 V = 819.0; 0.0006 V = 0.49 codes.
    {"DaVoltsOne", {"da", "2", "--volts", "1"}, {{'W', 0x2C4, 0x03}, {'W', 0x2C5, 0x33}}, ""},
    {"DaVoltsBelowHalfACode", {"da", "3", "--volts", "0.0006"}, {{'W', 0x2C6, 0x00}, {'W', 0x2C7, 0x00}}, ""},
    {"DaVoltsFullScale", {"da", "4", "--volts", "5"}, {{'W', 0x2C8, 0x0F}, {'W', 0x2C9, 0xFF}}, ""},
    {"DoLowByteFirstAtTheHigherPort", {"do", "0xA55A"}, {{'W', 0x2CD, 0x5A}, {'W', 0x2CC, 0xA5}}, ""},
    {"DiWord", {"di"}, {{'R', 0x2CF, 0x34}, {'R', 0x2CE, 0x12}}, "0x1234\n"},
    {"DiJson", {"di", "--json"}, {{'R', 0x2CF, 0x34}, {'R', 0x2CE, 0x12}}, "{\"di\":4660}\n"},
    {"DiBitOfThePort1", {"di", "--bit", "9"}, {{'R', 0x2CE, 0x12}}, "1\n"},
    {"DiBitJson", {"di", "--bit", "0", "--json"}, {{'R', 0x2CF, 0x34}}, "{\"bit\":0,\"value\":0}\n"},
};

class Action : public ::testing::TestWithParam<ActionCase> {};

TEST_P(Action, MakesExactlyItsPortAccesses)
{
    ScopedCard card("pxbio");
    // For the "di" rows; the others do not look at the inputs.
    pxbsim(card.name(), {"set-di", "0x1234"});
    pxbsim(card.name(), {"log", "-n", "0"});  // the card exists; its log is empty
    std::vector<std::string> argv = {PXBIO};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ProgramRun run = run_on(card.name(), argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, GetParam().out);
    // Compares the vectors whole, so an extra, lacking or swapped access fails.
    EXPECT_EQ(bus_log(card.name()), GetParam().accesses);
}

INSTANTIATE_TEST_SUITE_P(Actions, Action, ::testing::ValuesIn(ACTIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// The environment names one card and the command line another; only the second may change. This
// plain test does not clash with the parameterized suite above, which runs as "Actions/Action".
TEST(Action, CardOptionOverridesPxb7342Card)
{
    ScopedCard chosen("pxbio-chosen");
    ScopedCard other("pxbio-other");
    std::vector<std::string> argv = {PXBIO, "--card", "sim:" + chosen.name(), "do", "0x00FF"};
    ProgramRun run = run_on(other.name(), argv);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(card_state(chosen.name()).at("do"), 0x00FF);
    EXPECT_EQ(card_state(other.name()).at("do"), 0);
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    // A part of the first line of standard error; in some rows the range, in others the words of
    // the reason.
    const char* range;  // what the one line names
};

void PrintTo(const BadCase& c, std::ostream* out)
{
    *out << c.name;
}

// Some arguments stand here twice because each row looks for another part of the message: "12x"
// must bring both the range and "is not a number". The odd spellings are ones that strtol or
// strtod would take: they skip a leading tab or newline, and strtod reads "0x1p2" as 4 and "2e0"
// as 2, both within 0-5. So a range check alone would let them through.
const BadCase BAD_ARGUMENTS[] = {
    {"ChannelSix", {"da", "6", "0"}, "0-5"},
    {"NegativeChannel", {"da", "-1", "0"}, "0-5"},
    {"Code4096", {"da", "0", "4096"}, "0-4095"},
    {"CodeNotANumber", {"da", "0", "12x"}, "0-4095"},
    {"WordWithAnExponent", {"do", "1e3"}, "word \"1e3\" is not a number: 0-0xFFFF"},
    {"CodeNotANumberSaysSo", {"da", "0", "12x"}, "is not a number"},
    {"Code4096IsOutOfRange", {"da", "0", "4096"}, "\"4096\" is out of range: 0-4095"},
    {"CodeAfterATab", {"da", "0", "\t5"}, "0-4095"},
    {"WordAfterANewline", {"do", "\n0x10"}, "0-0xFFFF"},
    {"VoltsAboveFullScale", {"da", "0", "--volts", "5.01"}, "0-5"},
    {"VoltsNegative", {"da", "0", "--volts", "-0.1"}, "0-5"},
    {"VoltsAfterATab", {"da", "0", "--volts", "\t2.5"}, "0-5"},
    {"VoltsInHexadecimal", {"da", "0", "--volts", "0x1p2"}, "not a decimal number"},
    {"VoltsWithAnExponent", {"da", "0", "--volts", "2e0"}, "not a decimal number"},
    {"VoltsWithATinyExponent", {"da", "0", "--volts", "1e-320"}, "not a decimal number"},
    {"VoltsInfinite", {"da", "0", "--volts", "inf"}, "not a decimal number"},
    {"VoltsWithASign", {"da", "0", "--volts", "+2"}, "not a decimal number"},
    {"VoltsTwoPoints", {"da", "0", "--volts", "1.2.3"}, "not a decimal number"},
    {"VoltsTwice", {"da", "0", "--volts", "1", "--volts", "2"}, "--volts is given twice"},
    {"CardTwice", {"--card", "sim:a", "--card=sim:b", "di"}, "--card is given twice"},
    {"JsonTwice", {"di", "--json", "--json"}, "--json is given twice"},
    {"EmptyCard", {"--card=", "di"}, "--card needs a card"},
    {"EmptyCardValue", {"--card", "", "di"}, "--card needs a card"},
    {"WordOf17Bits", {"do", "0x10000"}, "0-0xFFFF"},
    {"Bit16", {"di", "--bit", "16"}, "0-15"},
    {"IntervalZero", {"watch", "--interval", "0"}, "1-60000"},
    {"BadCardOption", {"--card", "sim:-x", "di"}, "sim:NAME"},
    {"UnknownAction", {"read"}, "read"},
    {"MissingValue", {"do"}, "do"},
    {"CountZero", {"watch", "--count", "0"}, "1-100000000"},
    {"CountWithoutWatch", {"di", "--count", "1"}, "--count go with watch only"},
    {"ProbeTakesNoValue", {"probe", "0x2C0"}, "probe takes 0 values"},
    {"ProbeWithABit", {"probe", "--bit", "3"}, "--bit goes with di only"},
};

class BadArguments : public ::testing::TestWithParam<BadCase> {};

// The line, then the pointer to --help every tool of the kit gives.
TEST_P(BadArguments, OneLineNamingTheRangeExitTwoAndNoPortTouched)
{
    ScopedCard card("pxbio-bad");
    // Empties the log beforehand, so that anything found in it afterwards was done by the refused
    // command.
    pxbsim(card.name(), {"log", "-n", "0"});
    std::vector<std::string> argv = {PXBIO};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ProgramRun run = run_on(card.name(), argv);
    EXPECT_EQ(run.exit_status, 2);
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(run.err_lines().size(), 2u) << run.err;
    EXPECT_EQ(run.err_lines()[1], "Try 'pxbio --help'.");
    EXPECT_NE(run.err_lines()[0].find(GetParam().range), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.starts_with("pxbio: ")) << run.err;
    EXPECT_EQ(run.out, "");
    // A check made only after the first write would still give the right message and status; the
    // empty log rules that out.
    EXPECT_EQ(bus_log(card.name()), std::vector<Access>{});
}

INSTANTIATE_TEST_SUITE_P(Arguments, BadArguments, ::testing::ValuesIn(BAD_ARGUMENTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Help, SaysTheOutputsAndDaRegistersAreWriteOnlyAndTouchesNoPort)
{
    ScopedCard card("pxbio-help");
    pxbsim(card.name(), {"log", "-n", "0"});
    // Both --help and --version run before the one look at the log, which covers them together.
    ProgramRun help = run_on(card.name(), {PXBIO, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("write-only"), std::string::npos) << help.out;
    ProgramRun version = run_on(card.name(), {PXBIO, "--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The version is written out here, so this line must change together with the kit's version.
    EXPECT_TRUE(version.out.starts_with("pxbio (PXB-7342 kit) 1.1.0\n")) << version.out;
    EXPECT_EQ(bus_log(card.name()), std::vector<Access>{});
}

// Milliseconds since the epoch of a watch line's "2026-12-24T01:02:03.456+0100".
long long stamp_ms(const std::string& line)
{
    // Zeroed, since the scan does not fill every field and timegm reads tm_isdst as well.
    std::tm t{};
    int ms = 0;
    char sign = '+';
    int zone = 0;
    // The sign is read apart from the zone's four digits, so "-0030" keeps its minus, which a
    // number 0 to 59 with hour 00 could easily lose. With fewer than nine fields the result is -1,
    // which is below any real start time and fails the caller's comparison.
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%4d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &ms, &sign, &zone) != 9)
        return -1;
    // struct tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // The zone is hours and minutes written as one number, not a count of minutes: "+0100" gives
    // 100, so 1 x 60 + 0 = 60 minutes or 3600 seconds; "-0330" gives 210 minutes or -12600
    // seconds.
    long long offset = (zone / 100 * 60 + zone % 100) * 60LL * (sign == '-' ? -1 : 1);
    // timegm takes the fields as UTC, whatever zone the test runs in. Local time is ahead of UTC
    // by the offset, hence the subtraction: 01:02:03+0100 is 00:02:03 UTC.
    return (static_cast<long long>(timegm(&t)) - offset) * 1000 + ms;
}

// The wall clock, not a steady one, since the result is compared with the time printed by another
// process.
long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// --count ends the watch by itself; --json makes each line an object.
TEST(Watch, CountEndsItAndJsonGivesObjects)
{
    struct Case {
        std::vector<std::string> args;
        std::regex line;
    };
    // The two rows also cover both spellings, --count and -n. The word 0xA55A is 42330 in JSON,
    // which has no hexadecimal numbers.
    const Case cases[] = {
        {{"watch", "--count", "1"}, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4} 0xA55A)")},
        {{"watch", "-n", "1", "--json"},
         std::regex(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}","di":42330\})")},
    };
    for (const Case& c : cases) {
        ScopedCard card("pxbio-watch-count");
        pxbsim(card.name(), {"set-di", "0xA55A"});
        std::vector<std::string> argv = {PXBIO};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // run_on comes back only when the program has ended, so a watch that ignored its count
        // would hang here.
        ProgramRun run = run_on(card.name(), argv);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The inputs do not change during the run: the first reading is printed without a change
        // and counts as a line.
        ASSERT_EQ(run.out_lines().size(), 1u) << run.out;
        EXPECT_TRUE(std::regex_match(run.out_lines()[0], c.line)) << run.out;
    }
}

TEST(Watch, ALinePerChangeWithATimeStampUntilInterrupted)
{
    ScopedCard card("pxbio-watch");
    pxbsim(card.name(), {"set-di", "0x0001"});
    // Run in the background, since without --count the watch goes on until a signal, and the test
    // must change the inputs meanwhile.
    card_test::RunningProgram watch({PXBIO, "watch", "--interval", "5"},
                                    {{"PXB7342_CARD", "sim:" + card.name()}});
    // Waiting for this line also settles the order: the watch has read 0x0001 before the inputs
    // change. Otherwise its first reading could be 0xBEEF, and no line for a change would follow.
    std::optional<std::string> first = watch.next_line();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ends_with(" 0x0001")) << *first;

    // Taken before the change, so a stamp made after it cannot be smaller; both are in whole
    // milliseconds.
    long long before = now_ms();
    pxbsim(card.name(), {"set-di", "0xBEEF"});
    std::optional<std::string> change = watch.next_line();
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->ends_with(" 0xBEEF")) << *change;
    long long stamp = stamp_ms(*change);
    EXPECT_GE(stamp, before) << *change;
    // The delay is a goal for benchmarks, not a test: recorded only.
    ::testing::Test::RecordProperty("set_di_to_line_ms", std::to_string(stamp - before));

    pxbsim(card.name(), {"set-di", "0xBEEF"});  // no change, no line
    pxbsim(card.name(), {"set-di", "0x0000"});
    // If setting the same word again had printed a line, that line would be read here and end in
    // 0xBEEF.
    std::optional<std::string> back = watch.next_line();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->ends_with(" 0x0000")) << *back;

    // The watch must catch the signal and leave with status 0; dying of SIGINT would show in
    // end.signal.
    watch.send_signal(SIGINT);
    ProgramRun end = watch.finish();
    EXPECT_EQ(end.exit_status, 0) << "signal " << end.signal << ": " << end.err;
}

}  // namespace
}  // namespace tools_test

namespace tools_test {
namespace {

// In a terminal, pxbio and pxbtest print lines and leave: no alternate
// screen, no cleared screen, the shell's terminal modes as they were.
struct TerminalCase {
    const char* name;
    const char* program;
    // The words after the program, which stands apart in its own field, unlike in the other
    // tables.
    std::vector<std::string> args;
    int exit_status;
    // How the top row of the screen must start; "" matches whatever is there.
    const char* first_line;
};

void PrintTo(const TerminalCase& c, std::ostream* out)
{
    *out << c.name;
}

const TerminalCase IN_A_TERMINAL[] = {
    {"PxbioDi", PXBIO, {"di"}, 0, "0x0000"},
    {"PxbioBadChannel", PXBIO, {"da", "9", "0"}, 2, ""},  // the line goes to standard error
    {"Pxbtest", PXBTEST, {}, 0, "card sim:"},
};

class InATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(InATerminal, PrintsLinesAndNeverTakesTheTerminalOver)
{
    card_test::ScopedCard card("pxbio-tty");
    pxb::e2e::Options options;
    options.card = card.name();
    options.args = GetParam().args;
    pxb::e2e::Terminal term(GetParam().program, options);
    // Waits for the exit first, so that the screen and the output looked at below are complete.
    EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::code(GetParam().exit_status));
    EXPECT_TRUE(term.screen().row_text(0).starts_with(GetParam().first_line)) << term.screen().dump();
    // The first two sequences switch to the alternate screen, the third clears the screen and the
    // last hides the cursor. The raw output is searched, because a program that undid them on
    // leaving would show nothing on the final screen. The "+ 1" drops the escape byte from the
    // message, so that a failure report does not itself act on the terminal.
    for (const char* takeover : {"\x1b[?1049h", "\x1b[?47h", "\x1b[2J", "\x1b[?25l"})
        EXPECT_EQ(term.output().find(takeover), std::string::npos) << "sent " << takeover + 1;
}

INSTANTIATE_TEST_SUITE_P(Tools, InATerminal, ::testing::ValuesIn(IN_A_TERMINAL),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tools_test
