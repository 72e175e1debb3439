// SPDX-License-Identifier: MIT
// The harness itself, against a scripted terminal program: what the
// program writes must be read back as the right cells, colours and cursor;
// keys must arrive as the bytes xterm sends; streams, exit statuses, modes
// and sizes must be reported as they are.
#include <csignal>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "sim_cleanup.h"
#include "terminfo_lookup.h"

namespace e2e = pxb::e2e;
using e2e::Key;

namespace {

// Each string becomes one argument, which the fixture runs as one step, in order. A test that
// needs a redirection or another size changes the returned options before it builds its Terminal.
e2e::Options steps(std::vector<std::string> args)
{
    e2e::Options o;
    o.args = std::move(args);
    return o;
}

// Starts the fixture with all other options at their defaults. The Terminal is built directly in
// the caller's variable, so this needs no copy or move of it.
e2e::Terminal run(std::vector<std::string> args)
{
    return e2e::Terminal(PXB_PTY_FIXTURE, steps(std::move(args)));
}

TEST(HarnessScreen, ReadsTextCursorAndCursorVisibility)
{
    // Escape sequences count rows and columns from 1, the Screen from 0: ESC [ 3;5 H puts the "h"
    // at (2, 4), and ESC [ 10;20 H leaves the cursor at (9, 19).
    auto t = run({"out:\\e[3;5Hhello\\e[?25l\\e[10;20H", "sleep:200"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    auto s = t.screen();
    EXPECT_EQ(s.rows, 25);
    EXPECT_EQ(s.cols, 80);
    EXPECT_TRUE(e2e::region_is(s, 2, 4, "hello"));
    // Cells that were never written read back as code 32, so an untouched row is 80 spaces and not
    // an empty string.
    EXPECT_EQ(s.row_text(0), std::string(80, ' '));
    EXPECT_EQ(s.cursor_row, 9);
    EXPECT_EQ(s.cursor_col, 19);
    EXPECT_FALSE(s.cursor_visible);
    EXPECT_EQ(s.find("hello"), 2 * 80 + 4);
}

TEST(HarnessScreen, GlyphsComeBackAsCp437Codes)
{
    // U+263A, U+2592, U+2554, U+00A0 and U+2302 are codes 1, 177, 201, 255, 127.
    auto t = run({"out:\xE2\x98\xBA\xE2\x96\x92\xE2\x95\x94\xC2\xA0\xE2\x8C\x82", "sleep:100"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    auto s = t.screen();
    // One byte per cell. The no-break space must come back as 255 and not as 32, though both look
    // blank.
    EXPECT_TRUE(e2e::region_is(s, 0, 0, "\x01\xB1\xC9\xFF\x7F"));
    // The cell after the five glyphs is still blank, so each multi-byte UTF-8 sequence took up
    // just one cell.
    EXPECT_EQ(s.at(0, 5).code, 32);
}

// One row of the colour table. The name becomes part of the test's name, so it must be unique and
// hold only letters and digits; sgr is what stands between "ESC [" and "m".
struct ColourCase {
    const char* name;
    const char* sgr;
    // Foreground in the low four bits, background above it, blink in the top bit: 0x21 is blue (1)
    // on green (2).
    int attr;  // expected TextAttr, -1: a colour that is not exact
};

class HarnessColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(HarnessColours, MapsTerminalColoursToTextAttr)
{
    const auto& c = GetParam();
    auto t = run({std::string("out:\\e[") + c.sgr + "mX\\e[0m"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    const auto cell = t.screen().at(0, 0);
    EXPECT_EQ(cell.code, 'X');
    // One inexact colour is enough: in "NotCga" the background 16 is exact and only the foreground
    // 100 is not. The attribute is not compared here.
    if (c.attr < 0) {
        EXPECT_FALSE(cell.fg_exact && cell.bg_exact);
    } else {
        EXPECT_TRUE(cell.fg_exact && cell.bg_exact);
        EXPECT_EQ(cell.attr, c.attr);
    }
}

// In "BoldIsBright" colour 33 alone is brown (6) and bold adds 8, which gives 0x0E. "Reverse" has
// the colours of "Xterm256" with the two halves swapped, so 0x21 becomes 0x12. "Blink" is 0x80
// plus grey (7) on black.
INSTANTIATE_TEST_SUITE_P(
    Sgr, HarnessColours,
    ::testing::Values(ColourCase{"Xterm256", "38;5;19;48;5;34", 0x21},        // blue on green (256)
                      ColourCase{"BrightOnDark", "38;5;231;48;5;127", 0x5F},  // white on magenta
                      ColourCase{"Blink", "38;5;248;48;5;16;5", 0x87},        // blink
                      ColourCase{"Ansi", "31;44", 0x14},                      // ANSI red on blue
                      ColourCase{"BoldIsBright", "1;33;40", 0x0E},            // bold brown is yellow
                      ColourCase{"AnsiBright", "93;40", 0x0E},                // bright ANSI yellow
                      ColourCase{"Rgb", "38;2;170;85;0;48;2;0;0;170", 0x16},  // exact RGB
                      ColourCase{"Reverse", "7;38;5;19;48;5;34", 0x12},       // reverse video
                      ColourCase{"Default", "0", -1},                         // default colours
                      ColourCase{"NotCga", "38;5;100;48;5;16", -1}),          // not a CGA colour
    [](const auto& info) { return std::string(info.param.name); });

TEST(HarnessScreen, CompareReportsTheDifferingCells)
{
    // Colour 19 on 16 is blue on black, attribute 1, which the calls below ask for.
    auto t = run({"out:\\e[38;5;19;48;5;16mAB"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    auto s = t.screen();
    EXPECT_TRUE(e2e::region_is(s, 0, 0, "AB", 1));
    auto wrong_text = e2e::region_is(s, 0, 0, "AC", 1);
    ASSERT_FALSE(wrong_text);
    // Only the second letter differs, and the message must name its cell as (row, column), both
    // counted from 0.
    EXPECT_NE(std::string(wrong_text.message()).find("(0, 1)"), std::string::npos);
    EXPECT_FALSE(e2e::region_is(s, 0, 0, "AB", 7));
    // Both corners belong to the area: rows 1 to 24, all 80 columns. The attribute is left open
    // with -1 because untouched cells have the default colours, which are not exact.
    EXPECT_TRUE(e2e::area_is(s, 1, 0, 24, 79, ' ', -1));
    EXPECT_FALSE(e2e::area_is(s, 0, 0, 0, 1, ' ', -1));
    EXPECT_TRUE(e2e::screens_equal(s, t.screen()));
}

TEST(HarnessScreen, WaitForTextFailsWhenTheProgramEndsWithoutIt)
{
    auto t = run({"out:something else"});
    EXPECT_FALSE(t.wait_for_text("never shown"));
    // Text shown before the end is still found after a wait that failed.
    EXPECT_TRUE(t.wait_for_text("else"));
}

TEST(HarnessScreen, WaitStableSeesTheWholeOutputOfAPause)
{
    // Raw mode lets the single "x" below through without an Enter, and read:1 keeps the program
    // alive until then.
    auto t = run({"raw", "out:first", "sleep:100", "out: second", "read:1"});
    ASSERT_TRUE(t.wait_for_text("first"));
    // The time given is well above the program's pause of 100 ms, so "first" alone must not pass
    // for the whole output.
    ASSERT_TRUE(t.wait_stable(e2e::Millis{1000}));
    EXPECT_TRUE(t.screen().contains("first second"));
    // Still blocked in read:1, so the wait above did not end merely because the program did.
    EXPECT_TRUE(t.running());
    t.type_text("x");
    EXPECT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
}

TEST(HarnessScreen, AnswersTheTerminalsQueries)
{
    // Raw mode has to come first: the answer holds no newline, so in line mode the fixture's read
    // would never return. The fixture reads up to the final "c" and prints the bytes in hex.
    auto t = run({"raw", "query"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    // A device-attributes answer: ESC [ ? ... c
    EXPECT_TRUE(t.screen().contains("1B 5B 3F")) << t.screen().dump();
}

// ---- keys ----

TEST(HarnessKeys, SequencesMatchTheTerminfoOfXterm256color)
{
    // Keypad transmit mode on, as a curses program sets it.
    auto t = run({"out:\\e[?1h\\e=", "raw", "read:1"});
    // The keypad sequence is the last thing written, so once it has arrived both modes are known.
    // key_bytes depends on them: Up is ESC O A with them and ESC [ A without.
    ASSERT_TRUE(t.wait_for_output("\x1b="));
    struct {
        Key key;
        const char* cap;
    } const table[] = {
        {Key::Up, "kcuu1"},   {Key::Down, "kcud1"}, {Key::Left, "kcub1"},    {Key::Right, "kcuf1"},
        {Key::Home, "khome"}, {Key::End, "kend"},   {Key::PgUp, "kpp"},      {Key::PgDn, "knp"},
        {Key::Ins, "kich1"},  {Key::Del, "kdch1"},  {Key::Backspace, "kbs"}, {Key::F1, "kf1"},
        {Key::F2, "kf2"},     {Key::F3, "kf3"},     {Key::F4, "kf4"},        {Key::F5, "kf5"},
        {Key::F6, "kf6"},     {Key::F7, "kf7"},     {Key::F8, "kf8"},        {Key::F9, "kf9"},
        {Key::F10, "kf10"},   {Key::F11, "kf11"},   {Key::F12, "kf12"},
    };
    for (const auto& row : table) {
        // The expected bytes are looked up by capability name, so the table holds no sequences
        // that could drift from the terminal description.
        auto seq = terminfo_string("xterm-256color", row.cap);
        ASSERT_TRUE(seq.has_value()) << row.cap;
        EXPECT_EQ(t.key_bytes(row.key), *seq) << e2e::key_name(row.key);
    }
    EXPECT_EQ(t.key_bytes(Key::Esc), "\x1b");
    EXPECT_EQ(t.key_bytes(Key::Tab), "\t");
    EXPECT_EQ(t.key_bytes(Key::Enter), "\r");
    EXPECT_EQ(t.key_bytes(Key::Space), " ");
    // Any one byte satisfies read:1 and lets the program end.
    t.type_text("q");
    EXPECT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
}

TEST(HarnessKeys, TypedBytesReachTheProgramInOrder)
{
    // "raw" stands before "out:ready", so seeing the text proves that the mode is set. Keys typed
    // earlier would meet line mode, where Ctrl-C is a signal.
    auto t = run({"raw", "out:ready", "read:12"});
    ASSERT_TRUE(t.wait_for_text("ready"));
    t.type(Key::Up);  // no keypad transmit mode: ESC [ A
    t.type_text("aZ");
    t.ctrl('c');  // raw mode: a byte, not a signal
    t.ctrl('A');
    t.alt('x');
    t.type({Key::F5, Key::Enter});  // ESC [ 1 5 ~, then more than is read
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    // Up gives three bytes, "aZ" two, the control keys one each and Alt-x two, ESC first. That
    // makes nine, so read:12 ends after the first three of the five bytes of F5.
    EXPECT_TRUE(t.screen().contains("1B 5B 41 61 5A 03 01 1B 78 1B 5B 31")) << t.screen().dump();
}

TEST(HarnessKeys, ALargeTypeAheadIsDeliveredWhileTheProgramIsBusy)
{
    // The program reads only after a pause; the pseudo-terminal's buffer is
    // far smaller than what is typed.
    auto t = run({"raw", "out:ready", "sleep:300", "count:20000"});
    ASSERT_TRUE(t.wait_for_text("ready"));  // typed before raw mode, bytes would be lost
    // The fixture reports how many bytes it read and their sum: a lost byte shows in the count, a
    // changed one in the sum.
    std::string typed;
    unsigned long sum = 0;
    for (int i = 0; i < 20000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        typed += c;
        sum += static_cast<unsigned char>(c);
    }
    // All 20000 bytes are handed over in one call while the program sleeps, so what the
    // pseudo-terminal cannot take yet must be kept and sent later.
    t.type_text(typed);
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_TRUE(t.screen().contains("got 20000 sum " + std::to_string(sum))) << t.screen().dump();
}

TEST(HarnessKeys, CtrlCIsAnInterruptInLineMode)
{
    // Without a "raw" step the line discipline turns byte 03 into SIGINT. The fixture sets no
    // handler for it, so the signal ends it.
    auto t = run({"out:ready", "read:1"});
    ASSERT_TRUE(t.wait_for_text("ready"));
    t.ctrl('c');
    EXPECT_EQ(t.wait_exit(), e2e::ExitStatus::signal(SIGINT));
}

// ---- processes, streams and terminal state ----

struct ExitCase {
    const char* name;
    std::vector<std::string> steps;
    // Compared as a whole, so an exit with status 15 does not pass for death by signal 15.
    e2e::ExitStatus status;
};

class HarnessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(HarnessExit, ReportsHowTheProgramEnded)
{
    auto t = run(GetParam().steps);
    EXPECT_EQ(t.wait_exit(), GetParam().status);
}

// "Big" exits with 130, the status a shell shows for a program ended by SIGINT; it must still be
// reported as an exit. The raise step restores the signal's default action first, so the signal
// does end the program.
INSTANTIATE_TEST_SUITE_P(Statuses, HarnessExit,
                         ::testing::Values(ExitCase{"Zero", {}, e2e::ExitStatus::code(0)},
                                           ExitCase{"Three", {"exit:3"}, e2e::ExitStatus::code(3)},
                                           ExitCase{"Big", {"exit:130"}, e2e::ExitStatus::code(130)},
                                           ExitCase{"Term", {"raise:15"}, e2e::ExitStatus::signal(15)},
                                           ExitCase{"Segv", {"raise:11"}, e2e::ExitStatus::signal(11)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HarnessProcess, SignalsReachTheProgram)
{
    auto t = run({"read:1"});
    // Gives the program time to start and block in its read, so that the signal meets it there.
    ASSERT_TRUE(t.wait_stable());
    EXPECT_TRUE(t.running());
    t.send_signal(SIGTERM);
    EXPECT_EQ(t.wait_exit(), e2e::ExitStatus::signal(SIGTERM));
    EXPECT_FALSE(t.running());
}

TEST(HarnessProcess, AHungProgramTimesOut)
{
    auto t = run({"read:1"});
    // Nothing is typed, so the read never returns. Only the kind is compared, as a timeout has no
    // exit value to check.
    EXPECT_EQ(t.wait_exit(e2e::Millis{300}).kind, e2e::ExitStatus::Kind::TimedOut);
}  // the destructor kills it

TEST(HarnessProcess, MissingProgramIsReported)
{
    // Building the Terminal succeeds even so; the failure shows only as exit status 127, as in a
    // shell, and as a message on stderr.
    e2e::Terminal t("/nonexistent/program");
    EXPECT_EQ(t.wait_exit(), e2e::ExitStatus::code(127));
    EXPECT_NE(t.stderr_bytes().find("cannot execute"), std::string::npos);
}

TEST(HarnessStreams, StderrIsCapturedApartFromTheTerminal)
{
    auto t = run({"err:oops\\n", "out:shown"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    // The newline stays a plain \n, because stderr does not pass through the terminal's line
    // discipline.
    EXPECT_EQ(t.stderr_bytes(), "oops\n");
    EXPECT_EQ(t.output(), "shown");
    EXPECT_FALSE(t.screen().contains("oops"));
}

TEST(HarnessStreams, RawOutputKeepsEveryByte)
{
    auto t = run({"out:\\e[?1049h\\e[?1049lA\\x01\\n"});
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    // The terminal's line discipline turns \n into \r\n.
    EXPECT_EQ(t.output(), "\x1b[?1049h\x1b[?1049l"
                          "A\x01\r\n");
    // True although the program has switched back by now: it tells whether the switch was ever
    // sent, not which screen is showing.
    EXPECT_TRUE(t.used_alternate_screen());
}

struct StreamCase {
    const char* name;
    e2e::Stream in, out;
    // What the fixture's "tty" step prints: 1 for a stream that is a terminal, 0 for one that is
    // not.
    const char* expected;
};

class HarnessRedirect : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HarnessRedirect, StreamsGoWhereAsked)
{
    e2e::Options o = steps({"tty"});
    o.stdin_to = GetParam().in;
    o.stdout_to = GetParam().out;
    e2e::Terminal t(PXB_PTY_FIXTURE, o);
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    // The fixture answers on stdout if that is a terminal and on stderr otherwise, so just one of
    // the three holds the text. Joining them also shows anything that went astray.
    std::string seen = t.output() + t.stdout_bytes() + t.stderr_bytes();
    EXPECT_EQ(seen, GetParam().expected);
    if (GetParam().out != e2e::Stream::Terminal) {
        EXPECT_EQ(t.output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HarnessRedirect,
    ::testing::Values(StreamCase{"Terminal", e2e::Stream::Terminal, e2e::Stream::Terminal, "in=1 out=1"},
                      StreamCase{"StdinNull", e2e::Stream::DevNull, e2e::Stream::Terminal, "in=0 out=1"},
                      StreamCase{"StdoutPipe", e2e::Stream::Terminal, e2e::Stream::Pipe, "in=1 out=0"},
                      StreamCase{"StdoutNull", e2e::Stream::Terminal, e2e::Stream::DevNull, "in=1 out=0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HarnessStreams, PipedStdoutIsCaptured)
{
    e2e::Options o = steps({"out:to the pipe"});
    o.stdout_to = e2e::Stream::Pipe;
    e2e::Terminal t(PXB_PTY_FIXTURE, o);
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_EQ(t.stdout_bytes(), "to the pipe");
}

TEST(HarnessState, ModesAreReadAfterTheProgramEnded)
{
    // The fixture ends without restoring the terminal, so the raw settings must still be readable
    // after its exit, with the initial ones kept apart from them.
    auto raw = run({"raw"});
    ASSERT_EQ(raw.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_EQ(raw.modes().c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.initial_modes().c_lflag & ECHO, 0u);

    auto untouched = run({});
    ASSERT_EQ(untouched.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_EQ(untouched.modes().c_lflag & (ECHO | ICANON | ISIG), ECHO | ICANON | ISIG);
}

TEST(HarnessState, EnvironmentIsThatOfAnXtermInUtf8)
{
    auto t = e2e::Terminal("/bin/sh", [] {
        e2e::Options o;
        // ${LINES-unset} prints "unset" only if the variable does not exist; an empty LINES would
        // print nothing.
        o.args = {"-c", "printf '%s %s %s %s' \"$TERM\" \"$LC_ALL\" \"$PXB7342_CARD\" \"${LINES-unset}\""};
        // LINES is both set and unset on purpose: unset has to win.
        o.env = {{"LINES", "99"}};
        o.unset = {"LINES"};
        return o;
    }());
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_EQ(t.output(), "xterm-256color C.UTF-8 sim:" + t.card() + " unset");
    EXPECT_EQ(t.card().rfind("e2e-", 0), 0u);
    EXPECT_NE(e2e::unique_card_name(), e2e::unique_card_name());
}

// A card made by a test process that was then killed outright, and one of
// a process still running: the sweep takes the first only. The two are
// named under this process ("e2e-<this pid>-sweep-<their pid>-"), which is
// alive, so that the sweeps of tests running beside this one (another suite
// too) leave them to this test's own sweep.
TEST(HarnessCleanup, CardsOfKilledTestsAreRemovedByTheNext)
{
    const std::string prefix = "e2e-" + std::to_string(getpid()) + "-sweep-";
    // A process that made a card and waits; ended, and its card removed, at
    // the end of the test whatever happened.
    struct CardProcess {
        pid_t pid = -1;
        std::string card;
        // Kills and reaps the process but leaves its card in place, as the sweep needs one to
        // find. SIGKILL gives the process no chance to clean up, and without waitpid its pid would
        // live on as a zombie.
        void end()
        {
            // kill with pid -1 would signal every process this user may signal, so the mark for
            // "none" must not get through. It also makes the destructor's second call harmless.
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        ~CardProcess()
        {
            end();
            // With an error code the removal does not throw from the destructor, and a card the
            // sweep has already taken is no error.
            std::error_code ignored;
            if (!card.empty())
                std::filesystem::remove(card, ignored);
        }
    };
    // Starts a child that makes a card and reports its name through a pipe. Failures are not
    // returned: they leave pid at -1 or card empty, which the assertions below catch.
    auto start = [&prefix](CardProcess& p) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        p.pid = fork();
        if (p.pid == 0) {
            // getpid() here is the child's, while the prefix was built before the fork and holds
            // the parent's. With user 1000, parent 500 and child 501 the name is
            // "/pxb7342-1000-e2e-500-sweep-501-card".
            std::string name =
                "/pxb7342-" + std::to_string(geteuid()) + "-" + prefix + std::to_string(getpid()) + "-card";
            int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            name += "\n";
            // The name is sent only once the card exists, so the parent never looks for it too
            // early. The child then waits to be killed.
            bool told = fd >= 0 && write(fds[1], name.data(), name.size()) == ssize_t(name.size());
            pause();
            _exit(told ? 0 : 1);
        }
        // The parent's copy of the write end must go, or the read below would wait forever if the
        // child died without writing.
        close(fds[1]);
        char text[256] = {};
        ssize_t got = read(fds[0], text, sizeof text - 1);
        close(fds[0]);
        // Drops the newline that ends the name. Shared memory objects appear as files under
        // /dev/shm on Linux.
        if (got > 1)
            p.card = "/dev/shm" + std::string(text, size_t(got) - 1);
    };
    CardProcess killed, running;
    start(killed);
    start(running);
    ASSERT_GT(killed.pid, 0);
    ASSERT_GT(running.pid, 0);
    ASSERT_TRUE(std::filesystem::exists(killed.card)) << killed.card;
    ASSERT_TRUE(std::filesystem::exists(running.card)) << running.card;
    killed.end();

    EXPECT_EQ(e2e::remove_cards_of_ended_processes(prefix), 1);
    EXPECT_FALSE(std::filesystem::exists(killed.card));
    EXPECT_TRUE(std::filesystem::exists(running.card));

    // With its process gone the second card is removed too, so it was spared before only because
    // that process was running.
    running.end();
    EXPECT_EQ(e2e::remove_cards_of_ended_processes(prefix), 1);
    EXPECT_FALSE(std::filesystem::exists(running.card));
}

TEST(HarnessState, ResizeTellsTheProgramAndTheEmulator)
{
    // Prints the first size, then one more after each of the two window changes.
    e2e::Options o = steps({"size", "winch", "winch"});
    o.rows = 30;
    o.cols = 100;
    e2e::Terminal t(PXB_PTY_FIXTURE, o);
    ASSERT_TRUE(t.wait_for_text("30x100"));
    t.resize(20, 60);
    // The second resize must wait for this answer: the fixture notes SIGWINCH in a single flag, so
    // two quick changes could count as one and leave its last "winch" step waiting forever.
    ASSERT_TRUE(t.wait_for_text("20x60"));
    EXPECT_EQ(t.screen().rows, 20);
    EXPECT_EQ(t.screen().cols, 60);
    t.resize(25, 80);
    ASSERT_EQ(t.wait_exit(), e2e::ExitStatus::code(0));
    EXPECT_TRUE(t.screen().contains("25x80")) << t.screen().dump();
}

}  // namespace
