// SPDX-License-Identifier: MIT
// How the host takes the terminal and gives it back: not at all for a
// program that only writes to standard output; at the end with the last
// screen kept; after a signal or a crash in a usable state; never when the
// terminal is too small, missing or not UTF-8; and across a resize.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "host_support.h"

namespace {

using namespace pxb::host_e2e;
using e2e::Key;

constexpr char READY[] = "draw ready";

::testing::AssertionResult one_line(const std::string& text)
{
    // The first newline must also be the last character. Empty text fails, as do a line without
    // its newline and "a\nb\n", where the first newline is at 1 and the last at 3.
    if (!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not one line: \"" << text << "\"";
}

TEST(HostStart, AProgramWritingOnlyToStdoutLeavesTheTerminalAlone)
{
    e2e::Terminal term(probe_path(), probe({"stdout-only"}));
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(1));
    // Not one escape sequence: just the line (the terminal adds the \r).
    EXPECT_EQ(term.output(), "stdout only\r\n");
    EXPECT_EQ(term.stderr_bytes(), "");
    // Besides the untouched output, the terminal's state must be as it was, since a mode changed
    // and not put back would leave no trace in the bytes.
    EXPECT_TRUE(terminal_given_back(term));
}

TEST(HostStart, TheTerminalIsTakenOnlyAtTheFirstVideoCall)
{
    // Started in a pipe for stdout, the stdout-only program never needs a
    // terminal, so it cannot fail for the lack of one.
    e2e::Options options = probe({"stdout-only"});
    // The same program would be refused here if the terminal were taken at start-up, because a
    // pipe is not a terminal. Ending with the usual status and no message shows that the check
    // comes later.
    options.stdout_to = e2e::Stream::Pipe;
    e2e::Terminal term(probe_path(), options);
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(1));
    EXPECT_EQ(term.stdout_bytes(), "stdout only\n");
    EXPECT_EQ(term.stderr_bytes(), "");
}

// ---- the end of a program ----

struct EndCase {
    // One ending, told apart by where the cursor stands and which way the program leaves. The last
    // two fields say what the newline written at the end does: it moves the cursor down a row, or
    // in the last row moves the screen up instead.
    const char* name;
    int row, col;          // the BIOS cursor at the end
    const char* exit_key;  // "e": dos_exit(5); else return 0 from main
    int cursor_row;        // where the terminal's cursor ends
    int scrolled;          // lines the screen moved up for the newline
};

class HostEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(HostEnd, TheLastScreenStaysWithTheCursorAtTheBiosCursor)
{
    const EndCase& c = GetParam();
    // The kit's hidden cursor shape while it runs.
    e2e::Terminal term(probe_path(),
                       probe({"draw", "15", "0", std::to_string(c.row), std::to_string(c.col)}));
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump();
    // The snapshot is the reference for the end of the test, so it may be taken only when nothing
    // more is being drawn.
    ASSERT_TRUE(term.wait_stable());
    e2e::Screen before = term.screen();
    EXPECT_FALSE(before.cursor_visible);
    term.type_text(c.exit_key);
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(std::string(c.exit_key) == "e" ? 5 : 0));
    e2e::Screen after = term.screen();
    EXPECT_EQ(after.cursor_row, c.cursor_row) << after.dump();
    EXPECT_EQ(after.cursor_col, 0) << after.dump();
    // The expected screen is the earlier one moved up by the lines scrolled: with one line, cell 0
    // comes from cell 80, and cells 1920 to 1999 are blank. With none, it is the earlier screen
    // unchanged.
    e2e::Screen expected = before;
    for (int i = 0; i < 2000; ++i)
        expected.cells[i] = i + 80 * c.scrolled < 2000 ? before.cells[i + 80 * c.scrolled] : e2e::Cell{};
    // The row that scrolled in has whatever colours the terminal gives a new line, so it is set to
    // the same blank on both sides and left out of the comparison. When nothing scrolled, the loop
    // does not run.
    for (int i = 2000 - 80 * c.scrolled; i < 2000; ++i)
        after.cells[i] = e2e::Cell{};  // the new line: the terminal's own blank
    EXPECT_TRUE(e2e::screens_equal(expected, after));
    EXPECT_TRUE(terminal_given_back(term));
    EXPECT_TRUE(no_alternate_screen(term));
}

// A newline is expected only when the cursor is not in column 0, so that the shell's prompt starts
// on a line of its own. From 12, 40 it ends at 13, 0; from 12, 0 it stays. From 24, 5 there is no
// row below, so the cursor stays in row 24 and the screen moves up by one.
INSTANTIATE_TEST_SUITE_P(Cursor, HostEnd,
                         ::testing::Values(EndCase{"AtColumnZero", 12, 0, "x", 12, 0},
                                           EndCase{"InARow", 12, 40, "x", 13, 0},
                                           EndCase{"LastRowColumnZero", 24, 0, "x", 24, 0},
                                           EndCase{"InTheLastRow", 24, 5, "x", 24, 1},
                                           EndCase{"TopLeft", 0, 0, "x", 0, 0},
                                           EndCase{"ThroughDosExit", 12, 40, "e", 13, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- signals and crashes ----

struct SignalCase {
    const char* name;
    std::vector<std::string> args;            // of the probe
    // Has to be text that the probe shows only after the host has taken the terminal. A signal
    // sent earlier would find nothing to give back, and the test would pass without trying
    // anything.
    const char* ready;                        // shown once the terminal is taken
    int sig;                                  // the signal expected
    // ByKill sends the signal from outside, ByCtrlC types the key, and ByKey types an x on which
    // the probe brings the fault about itself.
    enum How { ByKill, ByCtrlC, ByKey } how;  // how it is brought about
};

class HostSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(HostSignal, LeavesAUsableTerminalAndStatus128PlusTheSignal)
{
    const SignalCase& c = GetParam();
    e2e::Terminal term(probe_path(), probe(c.args));
    ASSERT_TRUE(term.wait_for_text(c.ready)) << term.screen().dump() << term.stderr_bytes();
    if (c.args[0] != "live") {  // a live screen never stands still
        ASSERT_TRUE(term.wait_stable());
    }
    if (c.how == SignalCase::ByKill)
        term.send_signal(c.sig);
    else if (c.how == SignalCase::ByCtrlC)
        term.ctrl('c');
    else
        term.type_text("x");
    const e2e::ExitStatus status = term.wait_exit();
#ifdef PXB_SANITIZE_ADDRESS
    // The sanitizers see these first (the null pointer) or run their own
    // handler after the host's, report, and end the program with status 1.
    if (c.sig == SIGSEGV || c.sig == SIGBUS || c.sig == SIGFPE) {
        EXPECT_EQ(status, e2e::ExitStatus::code(1));
        const std::string& err = term.stderr_bytes();
        EXPECT_TRUE(err.find("ERROR: AddressSanitizer") != std::string::npos ||
                    err.find("runtime error: load of null pointer") != std::string::npos)
            << err;
        EXPECT_TRUE(terminal_given_back(term));
        return;
    }
#endif
    EXPECT_TRUE(ended_by_signal(status, c.sig)) << term.stderr_bytes();
    EXPECT_TRUE(terminal_given_back(term));
}

// The same signal is tried in different states: waiting for a key, in a loop that keeps redrawing,
// and with the cursor hidden. The "15", "0" given to draw hide the cursor, so those cases also
// need it shown again. A fault sent by kill and one the program causes are listed separately, as
// they reach a handler in different ways.
INSTANTIATE_TEST_SUITE_P(
    Signals, HostSignal,
    ::testing::Values(
        SignalCase{"CtrlCWaitingForAKey", {"keys", "5"}, "keys ready", SIGINT, SignalCase::ByCtrlC},
        SignalCase{"CtrlCInALiveLoop", {"live"}, "live ready", SIGINT, SignalCase::ByCtrlC},
        SignalCase{"CtrlCWithTheCursorHidden", {"crash", "segv"}, "crash ready", SIGINT, SignalCase::ByCtrlC},
        SignalCase{"Interrupt", {"draw", "15", "0"}, READY, SIGINT, SignalCase::ByKill},
        SignalCase{"Terminate", {"draw", "15", "0"}, READY, SIGTERM, SignalCase::ByKill},
        SignalCase{"TerminateInALiveLoop", {"live"}, "live ready", SIGTERM, SignalCase::ByKill},
        SignalCase{"HangUp", {"draw", "15", "0"}, READY, SIGHUP, SignalCase::ByKill},
        SignalCase{"Quit", {"draw", "15", "0"}, READY, SIGQUIT, SignalCase::ByKill},
        // Signals whose default action ends the process, which no program
        // of the kit handles.
        SignalCase{"User1", {"draw", "15", "0"}, READY, SIGUSR1, SignalCase::ByKill},
        SignalCase{"Alarm", {"draw", "15", "0"}, READY, SIGALRM, SignalCase::ByKill},
        SignalCase{"BrokenPipe", {"draw", "15", "0"}, READY, SIGPIPE, SignalCase::ByKill},
        SignalCase{"CpuTimeLimit", {"draw", "15", "0"}, READY, SIGXCPU, SignalCase::ByKill},
        SignalCase{"VirtualTimer", {"draw", "15", "0"}, READY, SIGVTALRM, SignalCase::ByKill},
        SignalCase{"RealTime", {"draw", "15", "0"}, READY, SIGRTMIN + 3, SignalCase::ByKill},
        SignalCase{"SentSegmentationFault", {"draw", "15", "0"}, READY, SIGSEGV, SignalCase::ByKill},
        SignalCase{"SentBusError", {"draw", "15", "0"}, READY, SIGBUS, SignalCase::ByKill},
        SignalCase{"SegmentationFault", {"crash", "segv"}, "crash ready", SIGSEGV, SignalCase::ByKey},
        SignalCase{"Abort", {"crash", "abort"}, "crash ready", SIGABRT, SignalCase::ByKey},
        // A bus error the port bus does not claim is a crash like any other.
        SignalCase{"UnclaimedBusError", {"bus", "unclaimed"}, "bus ready", SIGBUS, SignalCase::ByKey}),
    [](const auto& info) { return std::string(info.param.name); });

// The first x sets off the bus error. The text that follows shows that the program carried on
// after it, and the second x that it still reads keys and can end normally with 0.
TEST(HostBusError, ClaimedByThePortBusTheProgramGoesOn)
{
    e2e::Terminal term(probe_path(), probe({"bus", "claimed"}));
    ASSERT_TRUE(term.wait_for_text("bus ready")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    term.type_text("x");
    ASSERT_TRUE(term.wait_for_text("bus claimed")) << term.screen().dump() << term.stderr_bytes();
    term.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_TRUE(terminal_given_back(term));
}

#ifdef PXB_SANITIZE_ADDRESS
TEST(HostCrash, TheSanitizersReportOfAHeapFaultReachesStandardError)
{
    e2e::Terminal term(probe_path(), probe({"crash", "heap"}));
    ASSERT_TRUE(term.wait_for_text("crash ready")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    term.type_text("x");
    const e2e::ExitStatus status = term.wait_exit();
    // 3 is the status the probe ends with when the faulty access goes unnoticed. Any other status
    // will do, because it is the report on standard error that is checked next.
    EXPECT_NE(status, e2e::ExitStatus::code(3)) << "the sanitizer saw nothing";
    EXPECT_NE(term.stderr_bytes().find("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos)
        << term.stderr_bytes();
    EXPECT_TRUE(terminal_given_back(term));
}
#endif

// ---- terminals too small at the start ----

struct SizeCase {
    // Rows come first here, while the notice and the test names put columns first: {25, 79} is
    // shown as 79x25. The cases miss by one column, by one row, by one row on a wide terminal, and
    // by far in both directions.
    int rows, cols;
};

class HostTooSmall : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HostTooSmall, ShowsTheNoticeAndStartsOnceEnlarged)
{
    const SizeCase& size = GetParam();
    e2e::Options options = probe({"draw"});
    options.rows = size.rows;
    options.cols = size.cols;
    e2e::Terminal term(probe_path(), options);
    ASSERT_TRUE(term.wait_for_text("Ctrl-C quits")) << term.screen().dump() << term.stderr_bytes();
    const std::string notice = "Enlarge the terminal to 80x25 (now " + std::to_string(size.cols) + "x" +
                               std::to_string(size.rows) + ")";
    // The notice is cut at the right edge. At 40 columns its 41 characters lose the closing
    // bracket, so only the part that fits is compared.
    const size_t shown = std::min<size_t>(notice.size(), size_t(size.cols));
    EXPECT_EQ(term.screen().text(0, 0, int(shown)), notice.substr(0, shown)) << term.screen().dump();
    EXPECT_FALSE(term.screen().contains(READY));
    EXPECT_TRUE(term.running());

    // Exactly the smallest size that is enough, so a check that asked for more than 25 rows or 80
    // columns would fail here.
    term.resize(25, 80);
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    // A second probe started at full size shows what the screen should be. The late start must
    // lead to the same cells, with nothing of the notice left over.
    e2e::Terminal reference(probe_path(), probe({"draw"}));
    ASSERT_TRUE(reference.wait_for_text_at(22, 0, READY)) << reference.screen().dump();
    ASSERT_TRUE(reference.wait_stable());
    EXPECT_TRUE(e2e::screens_equal(reference.screen(), term.screen()));
    term.type_text("x");
    reference.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_EQ(term.stderr_bytes(), "");
    EXPECT_TRUE(terminal_given_back(term));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostTooSmall,
                         ::testing::Values(SizeCase{25, 79}, SizeCase{24, 80}, SizeCase{24, 132},
                                           SizeCase{10, 40}),
                         [](const auto& info) {
                             return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

TEST(HostTooSmallAtStart, CtrlCQuitsWithTheTerminalGivenBack)
{
    // Only the rows are too few; the columns keep their default. The program has not drawn
    // anything yet, but the host has already changed the terminal to show its notice, so there is
    // something to give back.
    e2e::Options options = probe({"draw"});
    options.rows = 24;
    e2e::Terminal term(probe_path(), options);
    ASSERT_TRUE(term.wait_for_text("Ctrl-C quits")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    term.ctrl('c');
    EXPECT_TRUE(ended_by_signal(term.wait_exit(), SIGINT));
    EXPECT_TRUE(terminal_given_back(term));
}

// ---- the title names the card ----

TEST(HostTitle, NamesTheCardWhileTheProgramRunsAndGivesTheUsersTitleBack)
{
    e2e::Options options = probe({"draw"});
    // This is the title the terminal has before the program starts, and the one that must be there
    // again after it has ended.
    options.title = "user's shell";
    e2e::Terminal term(probe_path(), options);
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump();
    EXPECT_EQ(term.title(), "pxb_seam_probe - simulated card \"" + term.card() + "\"");
    term.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_EQ(term.title(), "user's shell");
}

TEST(HostTitle, IsGivenBackAfterASignalToo)
{
    e2e::Options options = probe({"draw"});
    options.title = "user's shell";
    e2e::Terminal term(probe_path(), options);
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump();
    // No key is typed, so the program never reaches its normal end, and the title has to be put
    // back on the way out through the signal.
    term.send_signal(SIGTERM);
    EXPECT_TRUE(ended_by_signal(term.wait_exit(), SIGTERM));
    EXPECT_EQ(term.title(), "user's shell");
}

// ---- terminals the host refuses ----

struct RefusedCase {
    const char* name;
    e2e::Stream in, out;
    const char* locale;
};

class HostRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HostRefuses, SaysSoInOneLineAndDrawsNothing)
{
    const RefusedCase& c = GetParam();
    e2e::Options options = probe({"draw"});
    options.stdin_to = c.in;
    options.stdout_to = c.out;
    options.locale = c.locale;
    e2e::Terminal term(probe_path(), options);
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(2));
    EXPECT_TRUE(one_line(term.stderr_bytes()));
    // Rules out a line that is formally right but says next to nothing. The wording itself is
    // checked in the message tests further down.
    EXPECT_GT(term.stderr_bytes().size(), 20u);
    // Not a single byte may have gone to the terminal, not even an escape sequence: the refusal
    // has to come before the host starts to set anything up.
    EXPECT_EQ(term.output(), "");
    EXPECT_EQ(term.stdout_bytes(), "");
    EXPECT_TRUE(terminal_given_back(term));
}

// Each case departs in one point from a setup that works, with both streams on the terminal and a
// UTF-8 locale, so a refusal can only be due to that point.
INSTANTIATE_TEST_SUITE_P(
    Terminals, HostRefuses,
    ::testing::Values(RefusedCase{"StdoutToAPipe", e2e::Stream::Terminal, e2e::Stream::Pipe, "C.UTF-8"},
                      RefusedCase{"StdoutToNull", e2e::Stream::Terminal, e2e::Stream::DevNull, "C.UTF-8"},
                      RefusedCase{"StdinFromNull", e2e::Stream::DevNull, e2e::Stream::Terminal, "C.UTF-8"},
                      RefusedCase{"NotUtf8", e2e::Stream::Terminal, e2e::Stream::Terminal, "C"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- resizing ----

TEST(HostResize, SmallerThenLargerRedrawsTheScreenExactly)
{
    // Unlike the tests with "15", "0", this one gives the cursor a visible shape and puts it at
    // row 12, column 40, so that its return after the resize can be checked too.
    e2e::Terminal term(probe_path(), probe({"draw", "6", "7", "12", "40"}));
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    const e2e::Screen before = term.screen();

    term.resize(20, 60);
    // A notice takes the place of the screen while it does not fit.
    ASSERT_TRUE(term.wait_for([](const e2e::Screen& s) { return !s.contains("draw ready"); }))
        << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(term.running());

    term.resize(25, 80);
    // The redraw comes some time after the resize, so the screen is awaited rather than compared
    // once. The comparison after the << is made only if the wait fails, to name the cells that
    // still differ.
    EXPECT_TRUE(term.wait_for([&](const e2e::Screen& s) { return bool(e2e::screens_equal(before, s)); }))
        << e2e::screens_equal(before, term.screen()).message();
    e2e::Screen again = term.screen();
    EXPECT_TRUE(again.cursor_visible);
    EXPECT_EQ(again.cursor_row, 12);
    EXPECT_EQ(again.cursor_col, 40);

    // Larger than needed: the same screen at the top left.
    term.resize(30, 100);
    ASSERT_TRUE(term.wait_stable());
    // The rows are now 100 columns wide, so the whole screens can no longer be compared. The first
    // 80 columns of each of the 25 rows are held against the old rows instead, by their text
    // alone.
    EXPECT_TRUE(term.wait_for([&](const e2e::Screen& s) {
        for (int r = 0; r < 25; ++r)
            if (s.text(r, 0, 80) != before.row_text(r))
                return false;
        return true;
    })) << term.screen().dump();

    term.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_TRUE(terminal_given_back(term));
}

}  // namespace

// ---- what a refusal tells the user ----

namespace refusals {

// The variables to set and to remove, and the pieces the message must contain. Pieces rather than
// the full line leave the rest of the wording free to change.
struct MessageCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::vector<std::string> wanted;  // parts of the one line
};

class HostRefusalMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HostRefusalMessage, NamesWhatTheUserSetAndWhatWouldWork)
{
    const MessageCase& c = GetParam();
    e2e::Options options = probe({"draw"});
    options.env = c.env;
    options.unset = c.unset;
    e2e::Terminal term(probe_path(), options);
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(2));
    const std::string& err = term.stderr_bytes();
    EXPECT_TRUE(one_line(err));
    // All pieces are looked for even after one is missing, so a failure lists each of them
    // together with the message as it was.
    for (const std::string& part : c.wanted)
        EXPECT_NE(err.find(part), std::string::npos) << "\"" << part << "\" in " << err;
    EXPECT_EQ(term.output(), "");
    EXPECT_TRUE(terminal_given_back(term));
}

// For the character set, LC_ALL goes before LC_CTYPE and that before LANG, and the message must
// name the variable that decided. LC_ALL has to be removed in the second and third case, as the
// harness sets it to C.UTF-8 and would hide the others. A locale that does not exist is told apart
// from one that is merely not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostRefusalMessage,
    ::testing::Values(MessageCase{"LcAllDecides",
                                  {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}},
                                  {},
                                  {"LC_ALL=C gives ANSI_X3.4-1968", "(try LC_ALL=C.UTF-8)"}},
                      MessageCase{"LcCtypeDecides",
                                  {{"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}},
                                  {"LC_ALL"},
                                  {"LC_CTYPE=C gives", "(try LC_CTYPE=C.UTF-8)"}},
                      MessageCase{"LangDecides",
                                  {{"LANG", "POSIX"}},
                                  {"LC_ALL"},
                                  {"LANG=POSIX gives", "(try LANG=C.UTF-8)"}},
                      MessageCase{"NoSuchLocale",
                                  {{"LC_ALL", "xx_XX.UTF-8"}},
                                  {},
                                  {"LC_ALL=xx_XX.UTF-8 names a locale this system does not have"}},
                      MessageCase{"UnknownTerm",
                                  {{"TERM", "no-such-terminal"}},
                                  {},
                                  {"\"no-such-terminal\"", "xterm-256color", "linux", "ncurses-term"}},
                      MessageCase{"NoTerm", {}, {"TERM"}, {"TERM is not set", "TERM=xterm-256color"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace refusals
