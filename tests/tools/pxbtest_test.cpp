// SPDX-License-Identifier: MIT
// pxbtest against the simulated card: a healthy card, an absent one, the
// reports parsed, and the card left at zero also when interrupted.
#include "harness.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace tools_test {
namespace {

using card_test::ScopedCard;
using nlohmann::json;

// Runs pxbtest with --json and the extra options after it. A wrong exit status is noted without
// stopping, so the report is still parsed. The whole standard output must be one JSON value: with
// any other text on it json::parse throws, which ends the calling test as failed.
json json_run(const std::string& card, std::vector<std::string> extra, int expected_status)
{
    std::vector<std::string> argv = {PXBTEST, "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProgramRun run = run_on(card, argv);
    EXPECT_EQ(run.exit_status, expected_status) << run.err;
    return json::parse(run.out);
}

// Looks at what the card puts out, so it suits tests whose card has no stuck output; with such a
// fault use expect_last_writes_zero.
void expect_at_zero(const std::string& card)
{
    json state = card_state(card);
    EXPECT_EQ(state.at("do"), 0) << state;
    EXPECT_EQ(state.at("da"), json::array({0, 0, 0, 0, 0, 0})) << state;
}

// What was written last to each output and D/A port, from the bus log: a
// stuck output line shows in the card's state but not in what was written.
void expect_last_writes_zero(const std::string& card)
{
    // Later accesses overwrite earlier ones, so after the loop each port holds its last written
    // value.
    std::map<unsigned, unsigned> last;
    for (const Access& a : bus_log(card)) {
        if (a.dir == 'W')
            last[a.port] = a.value;
    }
    // Fourteen ports: two for each of the six D/A channels from 0x2C0 to 0x2CB, then the two
    // output ports 0x2CC and 0x2CD.
    for (unsigned port = 0x2C0; port <= 0x2CD; ++port) {
        // This has to come before last[port], which would insert a 0 for a port never written and
        // so let it pass. A failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(last.contains(port)) << std::hex << port;
        EXPECT_EQ(last[port], 0u) << std::hex << port;
    }
}

// A single wrong reading in a thousand passes over the patterns would show as a failed run, so
// this guards against verdicts that depend on timing.
TEST(Healthy, AThousandRunsWithNoFalseFailure)
{
    ScopedCard card("pxbtest-ok");
    json report = json_run(card.name(), {"--repeat", "1000"}, 0);
    EXPECT_EQ(report.at("card"), "sim:" + card.name());
    EXPECT_EQ(report.at("result"), "pass");
    EXPECT_EQ(report.at("runs"), 1000);
    EXPECT_EQ(report.at("failed_runs"), 0);
    ASSERT_EQ(report.at("bits").size(), 16u);
    for (int bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(report["bits"][bit].at("bit"), bit);
        EXPECT_EQ(report["bits"][bit].at("status"), "pass") << report["bits"][bit];
    }
    // Without --da no meter question is asked, and the report must say so rather than count the
    // channels as passed.
    EXPECT_EQ(report.at("da"), "not-checked");
    expect_at_zero(card.name());
}

TEST(Healthy, TheTableListsEveryBitAndSaysTheDaChannelsAreNotChecked)
{
    ScopedCard card("pxbtest-table");
    ProgramRun run = run_on(card.name(), {PXBTEST});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> lines = run.out_lines();
    for (int bit = 0; bit < 16; ++bit) {
        char line[16];
        std::snprintf(line, sizeof line, "bit %02d  pass", bit);
        // The comparison is with whole lines, so nothing may follow "pass" on the line of a good
        // bit.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("not checked"), std::string::npos) << run.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "result: PASS");
}

// Faults added with pxbsim, as a broken card has them, and the verdict a
// technician expects for each faulty bit (every other bit passes).
std::string temp_path(const std::string& name);
// Declared ahead because a fault test below needs it before its definition among the JUnit
// helpers.
std::string junit_cases(const std::string& file, const std::string& outcome);

// One parameter of the fault tests. The entries of faults leave out the words "fault add", which
// the test puts in front. The table head ends with the first passing bit, which shows that no
// further faulty line comes before it.
struct FaultCase {
    const char* name;
    std::vector<std::vector<std::string>> faults;
    std::map<int, json> failing;          // bit -> {"status":..., "with":[...]}
    std::vector<std::string> table_head;  // the table's first bit lines
};

// GoogleTest finds this through the argument's namespace and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// The double braces matter: a list of pairs that begin with a string becomes a JSON object, here
// {"status": "stuck-0"} for example.
json status(const char* name)
{
    return {{"status", name}};
}

// The list holds the other bits of the short, not the bit itself: a short of 2 and 9 gives bit 2
// the list [9] and bit 9 the list [2].
json shorted(std::vector<int> with)
{
    return {{"status", "short"}, {"with", with}};
}

// Each case has at least two faults, so one must not hide another. A stuck output is expected in
// the same words as a stuck input, and a short is expected at both of its bits. The table goes by
// bit number, not by the order of adding: faults at 3, 12 and 0 are listed as 00, 03, 12, and then
// 01 passes.
const FaultCase FAULTS[] = {
    {"InputsStuck",
     {{"di-stuck", "3", "1"}, {"di-stuck", "12", "0"}, {"di-stuck", "0", "0"}},
     {{0, status("stuck-0")}, {3, status("stuck-1")}, {12, status("stuck-0")}},
     {"bit 00  FAIL  stuck at 0", "bit 03  FAIL  stuck at 1", "bit 12  FAIL  stuck at 0", "bit 01  pass"}},
    {"OutputsStuck",
     {{"do-stuck", "5", "1"}, {"do-stuck", "9", "0"}, {"do-stuck", "15", "1"}},
     {{5, status("stuck-1")}, {9, status("stuck-0")}, {15, status("stuck-1")}},
     {"bit 05  FAIL  stuck at 1", "bit 09  FAIL  stuck at 0", "bit 15  FAIL  stuck at 1", "bit 00  pass"}},
    {"InputsShortedInPairs",
     {{"di-short", "2", "9"}, {"di-short", "7", "8"}},
     {{2, shorted({9})}, {7, shorted({8})}, {8, shorted({7})}, {9, shorted({2})}},
     {"bit 02  FAIL  shorted to bit 09", "bit 07  FAIL  shorted to bit 08", "bit 08  FAIL  shorted to bit 07",
      "bit 09  FAIL  shorted to bit 02", "bit 00  pass"}},
    {"ShortAcrossThePortsBesideAStuckOutput",
     {{"di-short", "0", "15"}, {"do-stuck", "6", "0"}},
     {{0, shorted({15})}, {6, status("stuck-0")}, {15, shorted({0})}},
     {"bit 00  FAIL  shorted to bit 15", "bit 06  FAIL  stuck at 0", "bit 15  FAIL  shorted to bit 00",
      "bit 01  pass"}},
};

// The parameterised tests run under the suite name Kinds/Faults. The plain TEST(Faults, ...) cases
// further down form a suite of their own and do not use this fixture.
class Faults : public ::testing::TestWithParam<FaultCase> {};

// Runs the program twice on the same faulty card, once for the JSON report and once for the table,
// and expects status 1 from both.
TEST_P(Faults, EachFaultyBitIsNamedExactlyInTheJsonAndFirstInTheTable)
{
    ScopedCard card("pxbtest-fault");
    // Taken by value because the parameter is const and the command words are inserted:
    // {"di-stuck", "3", "1"} becomes fault add di-stuck 3 1.
    for (std::vector<std::string> fault : GetParam().faults) {
        fault.insert(fault.begin(), {"fault", "add"});
        pxbsim(card.name(), fault);
    }
    json report = json_run(card.name(), {}, 1);
    EXPECT_EQ(report.at("result"), "fail");
    ASSERT_EQ(report.at("bits").size(), 16u);
    for (int bit = 0; bit < 16; ++bit) {
        json got = report["bits"][bit];
        // A bit the case does not name must pass, so a fault that spreads to a neighbouring bit
        // fails the test too.
        json expected = GetParam().failing.contains(bit) ? GetParam().failing.at(bit) : status("pass");
        EXPECT_EQ(got.at("bit"), bit);
        EXPECT_EQ(got.at("status"), expected.at("status")) << got;
        // A missing "with" reads as null on both sides. A stuck or passing bit therefore must not
        // carry a list of partners, and a shorted one must carry exactly the expected list.
        EXPECT_EQ(got.value("with", json()), expected.value("with", json())) << got;
    }

    ProgramRun table = run_on(card.name(), {PXBTEST});
    EXPECT_EQ(table.exit_status, 1);
    std::vector<std::string> lines = table.out_lines();
    const std::vector<std::string>& head = GetParam().table_head;
    // The first two lines of the output come before the bit lines and are skipped. The check keeps
    // the iterators below in range: a head of four lines needs at least six.
    ASSERT_GE(lines.size(), 2 + head.size()) << table.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + long(head.size())), head)
        << table.out;
    EXPECT_EQ(lines.back(), "result: FAIL");
    // The card's state would not do here: with outputs 5 and 15 stuck at 1 it can show 0x8020
    // although 0 was written last.
    expect_last_writes_zero(card.name());
}

// The case name becomes the end of the test's name, so it must be unique and made of letters and
// digits, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(FAULTS),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing card ends with status 1 just as a faulty one does; only the result field tells them
// apart.
TEST(Faults, AbsentCardFaultIsNoCard)
{
    ScopedCard card("pxbtest-fault-absent");
    pxbsim(card.name(), {"fault", "add", "absent"});
    json report = json_run(card.name(), {}, 1);
    EXPECT_EQ(report.at("result"), "no-card");
}

// The text is compared exactly, so three runs must still give one case per pattern, not three. The
// patterns "all 1" and "0x5555" want a 1 at bit 4, so the stuck line reads right there and they
// must not appear.
TEST(Faults, AStuckBitFailsItsJunitCasesForThePatternsItReadWrongIn)
{
    ScopedCard card("pxbtest-fault-junit");
    pxbsim(card.name(), {"fault", "add", "di-stuck", "4", "1"});
    std::string file = temp_path("junit-stuck");
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", file, "--repeat", "3"});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    // Bit 4 reads 1 where it should read 0: all 0, walking 1 (but its own
    // step), walking 0 (its own step), 0x5555 has bit 4 set, 0xAAAA not.
    EXPECT_EQ(junit_cases(file, "failure"),
              "pxbtest.bit04 bit 04: all 0 stuck-1\npxbtest.bit04 bit 04: walking 1 stuck-1\n"
              "pxbtest.bit04 bit 04: walking 0 stuck-1\npxbtest.bit04 bit 04: 0xAAAA stuck-1\n");
    std::filesystem::remove(file);
}

// The card is present but set to 0x300, while the program looks at 0x2C0. The verdict is checked
// in the JSON and at the end of the table.
TEST(Absent, SwitchSetElsewhereIsNoCardAtTheBase)
{
    ScopedCard card("pxbtest-absent");
    pxbsim(card.name(), {"base", "0x300"});
    json report = json_run(card.name(), {}, 1);
    EXPECT_EQ(report.at("result"), "no-card");
    ProgramRun run = run_on(card.name(), {PXBTEST});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("no card answers at 0x2C0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out_lines().back(), "result: NO CARD");
}

// Only builds the path. The program under test creates the file, and the calling test removes it
// at its end.
std::string temp_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / (card_test::unique_card_name(name) + ".xml")).string();
}

// Collects standard output only, so a caller who wants the error text adds 2>&1 to the command.
// The status is the wait status of pclose: 0 is success, but an exit with 1 shows as 256 on Linux.
// If the pipe cannot be opened, the status is -1 and the text empty.
std::string shell_output(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    *status = pipe ? pclose(pipe) : -1;
    return out;
}

// The JUnit file validated against the schema's required elements and
// attributes; then its test cases of one outcome, "CLASSNAME NAME[ TYPE]"
// a line, read from the file that the schema has found well formed.
std::string junit_cases(const std::string& file, const std::string& outcome)
{
    int status = 0;
    // JUNIT_SCHEMA has to be a string literal, since it is joined to its neighbours at compile
    // time. The test needs xmllint on the path; without it the shell's status is not 0 and the
    // check below fails.
    std::string validation =
        shell_output("xmllint --noout --schema " JUNIT_SCHEMA " '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << validation;
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep the compiler from taking this line for
    // a function declaration.
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Matches a test case only when the outcome element is its first child, so cases with another
    // outcome or none are passed over. The type is caught only as the first attribute of that
    // element.
    std::regex testcase("<testcase classname=\"([^\"]*)\" name=\"([^\"]*)\"[^>]*>\\s*<" + outcome +
                        "(?: type=\"([^\"]*)\")?");
    std::string cases;
    for (std::sregex_iterator m(xml.begin(), xml.end(), testcase), end; m != end; ++m) {
        cases += (*m)[1].str() + " " + (*m)[2].str();
        // Without a type no space is added: a skipped channel gives "pxbtest.da CH.00", a stuck
        // bit "pxbtest.bit04 bit 04: all 0 stuck-1".
        if ((*m)[3].matched) {
            cases += ' ';
            cases += (*m)[3].str();
        }
        cases += '\n';
    }
    return cases;
}

std::string failing_junit_cases(const std::string& file)
{
    return junit_cases(file, "failure");
}

// An empty list of failures would also come from a file that cannot be read; the schema check and
// the six skipped cases show that it was there and had content.
TEST(Junit, AHealthyCardGivesAValidFileWithNoFailureAndTheDaCasesSkipped)
{
    ScopedCard card("pxbtest-junit");
    std::string file = temp_path("junit");
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", file});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(failing_junit_cases(file), "");
    EXPECT_EQ(junit_cases(file, "skipped"), "pxbtest.da CH.00\npxbtest.da CH.01\npxbtest.da CH.02\n"
                                            "pxbtest.da CH.03\npxbtest.da CH.04\npxbtest.da CH.05\n");
    std::filesystem::remove(file);
}

TEST(Junit, NoCardIsOneErrorAndNoBitCase)
{
    ScopedCard card("pxbtest-junit-absent");
    pxbsim(card.name(), {"base", "0x3F0"});
    std::string file = temp_path("junit-absent");
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", file});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(failing_junit_cases(file), "");
    EXPECT_EQ(junit_cases(file, "error"), "pxbtest card at 0x2C0 no-card\n");
    std::ifstream in(file);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Seven tests are the card's own case, which is the error, and six skipped ones, as many as
    // there are D/A channels. The sixteen bits are not counted at all.
    EXPECT_NE(xml.find("tests=\"7\" failures=\"0\" errors=\"1\" skipped=\"6\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("pxbtest.bit"), std::string::npos) << xml;
    std::filesystem::remove(file);
}

// Sixteen bits with six patterns give 96 names. Their order in the file is not checked, only that
// each is there.
TEST(Junit, EveryBitCaseIsNamedWithItsBitAndPattern)
{
    ScopedCard card("pxbtest-junit-names");
    std::string file = temp_path("junit-names");
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", file});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::ifstream in(file);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* patterns[] = {"all 0", "all 1", "walking 1", "walking 0", "0x5555", "0xAAAA"};
    for (int bit = 0; bit < 16; ++bit) {
        for (const char* p : patterns) {
            char testcase[96];
            // The attributes are searched as one piece of text, so classname must stand directly
            // before name. The closing quote keeps a longer name from matching.
            std::snprintf(testcase, sizeof testcase, "classname=\"pxbtest.bit%02d\" name=\"bit %02d: %s\"",
                          bit, bit, p);
            EXPECT_NE(xml.find(testcase), std::string::npos) << testcase;
        }
    }
    std::filesystem::remove(file);
}

// Status 2 means the test could not run, unlike 1 for a bad or missing card. The log must be empty
// when the program starts, since any access in it afterwards counts against the program, reads
// included.
TEST(Junit, AFileThatCannotBeWrittenStopsTheTestBeforeThePorts)
{
    ScopedCard card("pxbtest-junit-bad");
    pxbsim(card.name(), {"log", "-n", "0"});
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", "/nonexistent/dir/report.xml"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("/nonexistent/dir/report.xml"), std::string::npos) << run.err;
    EXPECT_EQ(bus_log(card.name()), std::vector<Access>{});
}

TEST(Arguments, BadOnesExitTwoWithOneLineAndNoPortAccess)
{
    ScopedCard card("pxbtest-args");
    pxbsim(card.name(), {"log", "-n", "0"});
    // The first element spells out its type because the compiler cannot deduce one from nested
    // braces alone; the others follow it. The list covers values out of range, malformed or
    // missing, an unknown option, and options given twice.
    for (std::vector<std::string> args : {std::vector<std::string>{"--repeat", "0"},
                                          {"--repeat", "x"},
                                          {"--repeat"},
                                          {"--bogus"},
                                          {"--card", "hw:0x123"},
                                          {"--card="},
                                          {"--json", "--json"},
                                          {"--repeat", "1", "--repeat", "2"},
                                          {"--junit", "a.xml", "--junit", "b.xml"}}) {
        std::vector<std::string> argv = {PXBTEST};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun run = run_on(card.name(), argv);
        EXPECT_EQ(run.exit_status, 2) << args.at(0);
        EXPECT_TRUE(run.err.starts_with("pxbtest: ")) << run.err;
    }
    // A control byte of a bad value is written out, never sent to the terminal.
    ProgramRun escape = run_on(card.name(), {PXBTEST, "--repeat", "1\x1b[2J"});
    EXPECT_EQ(escape.exit_status, 2);
    // The escape byte comes out as the four characters \x1B, and the harmless rest "[2J" stays as
    // typed.
    EXPECT_EQ(escape.err_lines().at(0), "pxbtest: --repeat \"1\\x1B[2J\" is out of range: 1-100000000");
    EXPECT_EQ(bus_log(card.name()), std::vector<Access>{});
}

TEST(Arguments, HelpAndVersionTouchNoPort)
{
    ScopedCard card("pxbtest-help");
    pxbsim(card.name(), {"log", "-n", "0"});
    ProgramRun help = run_on(card.name(), {PXBTEST, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("--junit FILE"), std::string::npos) << help.out;
    ProgramRun version = run_on(card.name(), {PXBTEST, "--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The line is compared up to its end, so this text has to change together with the program's
    // version number.
    EXPECT_TRUE(version.out.starts_with("pxbtest (PXB-7342 kit) 1.1.0\n")) << version.out;
    EXPECT_EQ(bus_log(card.name()), std::vector<Access>{});
}

// Every signal whose default action ends a process (signal(7)), sent
// during a burn-in; the crash signals as kill sends them.
struct EndingSignal {
    const char* name;
    int number;
    bool says_interrupted;  // a crash signal ends it without the line
};

// Lets GoogleTest print the signal's name in its messages.
std::ostream& operator<<(std::ostream& out, const EndingSignal& s)
{
    return out << s.name;
}

// SIGKILL has no place here: no process can catch it, so none could set its card to zero first.
// SIGRTMIN and SIGRTMAX stand for the two ends of the real-time range.
const EndingSignal ENDING_SIGNALS[] = {
    {"SIGHUP", SIGHUP, true},     {"SIGINT", SIGINT, true},       {"SIGQUIT", SIGQUIT, true},
    {"SIGUSR1", SIGUSR1, true},   {"SIGUSR2", SIGUSR2, true},     {"SIGPIPE", SIGPIPE, true},
    {"SIGALRM", SIGALRM, true},   {"SIGTERM", SIGTERM, true},     {"SIGXCPU", SIGXCPU, true},
    {"SIGXFSZ", SIGXFSZ, true},   {"SIGVTALRM", SIGVTALRM, true}, {"SIGPROF", SIGPROF, true},
    {"SIGIO", SIGIO, true},       {"SIGPWR", SIGPWR, true},       {"SIGSTKFLT", SIGSTKFLT, true},
    {"SIGRTMIN", SIGRTMIN, true}, {"SIGRTMAX", SIGRTMAX, true},   {"SIGSEGV", SIGSEGV, false},
    {"SIGABRT", SIGABRT, false},  {"SIGBUS", SIGBUS, false},      {"SIGTRAP", SIGTRAP, false},
};

class EndedBySignal : public testing::TestWithParam<EndingSignal> {};

// The shell only sets the core limit, then exec replaces it with pxbtest in the same process, so
// the signal reaches pxbtest and not a shell around it. The repeat count is the largest the
// program takes, so that the run does not finish by itself before the signal.
TEST_P(EndedBySignal, DuringABurnInLeavesTheCardAtZeroAndEndsByTheSignal)
{
    const EndingSignal& s = GetParam();
    ScopedCard card("pxbtest-signal");
    // No core file of the crash signals in the test's folder.
    card_test::RunningProgram test(
        {"/bin/sh", "-c", "ulimit -c 0; exec \"$@\"", "sh", PXBTEST, "--repeat", "100000000"},
        {{"PXB7342_CARD", "sim:" + card.name()}});
    // Wait until the patterns run: an output word other than 0 shows.
    bool running = false;
    // The looks are counted, not timed. One that falls on an all 0 step just leads to the next.
    // Without this wait the signal could come before any output was set, and the zero at the end
    // would prove nothing.
    for (int look = 0; look < 20000 && !running; ++look)
        running = card_state(card.name()).at("do") != 0;
    ASSERT_TRUE(running);
    test.send_signal(s.number);
    ProgramRun end = test.finish();
#ifdef PXB_SANITIZE_ADDRESS
    // AddressSanitizer takes SIGSEGV and SIGBUS, kill's too, for a report
    // of its own and ends the program with status 1 after it.
    if (s.number == SIGSEGV || s.number == SIGBUS) {
        EXPECT_EQ(end.exit_status, 1) << end.err;
        expect_at_zero(card.name());
        return;
    }
#endif
    // A program that caught the signal, cleared the card and then left with an ordinary exit
    // status would fail here: its parent must see the signal as the cause.
    EXPECT_EQ(end.signal, s.number) << end.err;
    if (s.says_interrupted) {
        EXPECT_NE(end.err.find("interrupted"), std::string::npos) << end.err;
    }
    expect_at_zero(card.name());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::ValuesIn(ENDING_SIGNALS),
                         [](const testing::TestParamInfo<EndingSignal>& info) {
                             return std::string(info.param.name);
                         });

// Waits until the program has put a code on a D/A channel (the question
// goes out first): the last writes to the channel's two ports are that code.
bool wait_for_da_code(const std::string& card, int channel, int code)
{
    // The high byte's port comes first: channel 0 uses 0x2C0 and 0x2C1, channel 5 uses 0x2CA and
    // 0x2CB.
    const unsigned high_port = 0x2C0 + 2 * channel;
    for (int look = 0; look < 20000; ++look) {
        int high = -1;  // -1: not written (since the high byte)
        int low = -1;
        for (const Access& a : bus_log(card)) {
            if (a.dir == 'W' && a.port == high_port) {
                high = static_cast<int>(a.value);
                // A new high byte makes the old low byte stale. Going from code 0 to 2048 (0x800)
                // the low byte is 0 both times, so without this the wait would end after the high
                // byte alone, before the code was complete.
                low = -1;
            } else if (a.dir == 'W' && a.port == high_port + 1) {
                low = static_cast<int>(a.value);
            }
        }
        // Code 4095 needs 0x0F and then 0xFF. A low byte with no high byte before it cannot match,
        // because high is still -1.
        if (high == code >> 8 && low == (code & 0xFF))
            return true;
    }
    // Gives up after a fixed number of looks, so a program that hangs fails the test instead of
    // blocking it.
    return false;
}

// The first question is answered so that the channel stands at 2048 when the key comes; at code 0
// there would be nothing to set back.
TEST(Interrupted, CtrlCAtAMeterQuestionSetsTheChannelBackToZero)
{
    ScopedCard card("pxbtest-ctrlc");
    pxb::e2e::Options options;
    options.card = card.name();
    options.args = {"--da"};
    pxb::e2e::Terminal term(PXBTEST, options);
    ASSERT_TRUE(term.wait_for_text("CH.00 at code 0:")) << term.screen().dump();
    term.type_text("y");
    ASSERT_TRUE(term.wait_for_text("CH.00 at code 2048:")) << term.screen().dump();
    ASSERT_TRUE(wait_for_da_code(card.name(), 0, 2048));
    // The log has shown what was written; this shows that the card really puts it out before the
    // interruption.
    EXPECT_EQ(card_state(card.name()).at("da")[0], 2048);
    term.type_text("\x03");
    EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::signal(SIGINT)) << term.screen().dump();
    expect_at_zero(card.name());
}

// Here the signals come from outside, not from a key, and find the channel at full scale. Each one
// gets a fresh card and terminal, since the program has ended after the one before.
TEST(Interrupted, OtherSignalsAtAMeterQuestionSetTheChannelBackToZero)
{
    for (int signal_number : {SIGUSR1, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(signal_number);
        ScopedCard card("pxbtest-question-signal");
        pxb::e2e::Options options;
        options.card = card.name();
        options.args = {"--da"};
        pxb::e2e::Terminal term(PXBTEST, options);
        // These two codes need no wait on the bus: only the code that stands when the signal comes
        // matters.
        for (const char* question : {"CH.00 at code 0:", "CH.00 at code 2048:"}) {
            ASSERT_TRUE(term.wait_for_text(question)) << term.screen().dump();
            term.type_text("y");
        }
        ASSERT_TRUE(term.wait_for_text("CH.00 at code 4095:")) << term.screen().dump();
        ASSERT_TRUE(wait_for_da_code(card.name(), 0, 4095));
        term.send_signal(signal_number);
        EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::signal(signal_number)) << term.screen().dump();
        expect_at_zero(card.name());
    }
}

// Eighteen questions, three codes for each of six channels, in a fixed order. The answers are set
// beforehand and do not depend on the card, so one "n" must fail CH.05 alone and turn the exit
// status to 1.
TEST(MeterQuestions, AnswersFromTheKeyboardDecideTheDaVerdict)
{
    ScopedCard card("pxbtest-da");
    pxb::e2e::Options options;
    options.card = card.name();
    options.args = {"--da"};
    pxb::e2e::Terminal term(PXBTEST, options);
    for (int ch = 0; ch < 6; ++ch) {
        for (const char* code : {"0", "2048", "4095"}) {
            std::string question = "CH.0" + std::to_string(ch) + " at code " + code + ":";
            ASSERT_TRUE(term.wait_for_text(question)) << term.screen().dump();
            // One key, no Enter; the last channel's full scale is denied.
            term.type_text(ch == 5 && std::string(code) == "4095" ? "n" : "y");
        }
    }
    EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::code(1)) << term.screen().dump();
    EXPECT_TRUE(term.screen().contains("D/A CH.05  FAIL")) << term.screen().dump();
    EXPECT_TRUE(term.screen().contains("D/A CH.04  confirmed")) << term.screen().dump();
}

TEST(MeterQuestions, ADeadChannelIsFoundByAMeterOnTheCard)
{
    ScopedCard card("pxbtest-da-dead");
    pxbsim(card.name(), {"fault", "add", "da-dead", "2"});
    pxb::e2e::Options options;
    options.card = card.name();
    options.args = {"--da"};
    pxb::e2e::Terminal term(PXBTEST, options);
    for (int ch = 0; ch < 6; ++ch) {
        for (int code : {0, 2048, 4095}) {
            std::string question = "CH.0" + std::to_string(ch) + " at code " + std::to_string(code) + ":";
            ASSERT_TRUE(term.wait_for_text(question)) << term.screen().dump();
            // Needed before the card is read: right after the question for 4095 the channel may
            // still stand at 2048, and a good channel would be answered "n". The wait also ends on
            // the dead channel, because it goes by what was written and not by what comes out.
            ASSERT_TRUE(wait_for_da_code(card.name(), ch, code));
            // The meter: what the simulated card puts out.
            bool shows = card_state(card.name()).at("da")[ch] == code;
            term.type_text(shows ? "y" : "n");
        }
    }
    EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::code(1)) << term.screen().dump();
    EXPECT_TRUE(term.screen().contains("D/A CH.02  FAIL")) << term.screen().dump();
    EXPECT_TRUE(term.screen().contains("D/A CH.03  confirmed")) << term.screen().dump();
    // A D/A fault leaves the verdicts of the input and output bits alone, although the exit status
    // is 1.
    EXPECT_TRUE(term.screen().contains("bit 15  pass")) << term.screen().dump();
}

// A question without an answer gives no verdict on the card, hence status 2 and not 1. The channel
// under question must be set back to zero on this way out too.
TEST(MeterQuestions, NoAnswerOnStandardInputMeansTheTestCouldNotRun)
{
    ScopedCard card("pxbtest-da-eof");
    ProgramRun run = run_on(card.name(), {PXBTEST, "--da"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("no answer"), std::string::npos) << run.err;
    expect_at_zero(card.name());
}

}  // namespace
}  // namespace tools_test
