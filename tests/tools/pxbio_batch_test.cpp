// SPDX-License-Identifier: MIT
// pxbio batch: one answer line per action line, the card's accesses in the
// bus log, answers that come before pxbio waits for more input; and the
// shell tools linked without a terminal library.
#include "tool_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools_test {
namespace {

using card_test::ScopedCard;

// pxbio batch as a script's coprocess: lines in, answer lines out.
class Coprocess {
public:
    // Two pipes join the test to the child: one to its standard input, one from its standard
    // output. Its standard error stays the test's own. args[0] must be a path, since execv does
    // not search PATH.
    Coprocess(const std::string& card, const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // The copies on standard input and output remain. If the child kept in[1], it would
            // hold its own input open and never see the end of it.
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            ::setenv("PXB7342_CARD", ("sim:" + card).c_str(), 1);
            // The pointers lead into args, which outlives them here; execv wants char* and does
            // not change the text.
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // Writing to a child that has gone then fails with EPIPE, which send() reports, instead of
        // ending the whole test program. The setting holds for the process and outlasts this
        // object.
        std::signal(SIGPIPE, SIG_IGN);
    }
    // Ends a child that a failed test left running, and reaps it so that no zombie stays. After
    // wait() pid_ is -1 and there is nothing to kill.
    ~Coprocess()
    {
        close_input();
        if (from_ >= 0)
            ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Adds no newline: the caller decides where a line ends. A failed ASSERT here leaves only
    // send(), and the test goes on.
    void send(const std::string& text)
    {
        ASSERT_EQ(::write(to_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Gives the child the end of its input. The exchange leaves -1 behind, so the destructor can
    // call this again after a test has done so.
    void close_input()
    {
        if (to_ >= 0)
            ::close(std::exchange(to_, -1));
    }
    // The next line, or nullopt when none comes within the limit (a guard
    // against a hung test).
    std::optional<std::string> line(int limit_ms = 10'000)
    {
        for (;;) {
            // Lines already read come first: one read may bring "ok\n0x1234\n", and waiting in
            // poll for the second could last until the limit.
            if (std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            pollfd p{from_, POLLIN, 0};
            // The limit holds for each wait, not for the whole line; a line that comes in pieces
            // may take longer.
            if (::poll(&p, 1, limit_ms) <= 0)
                return std::nullopt;
            char chunk[512];
            ssize_t n = ::read(from_, chunk, sizeof chunk);
            // The end of the output, or an error. Text left in the buffer without a newline is not
            // given as a line.
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Waits without a limit, so call close_input() first when the child reads to the end of its
    // input. A death by signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    int wait()
    {
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    // What was read beyond the last line given out, kept for the next call of line().
    std::string buffer_;
};

// A refused line has an answer but an empty list of accesses: it must not reach the card.
struct BatchLine {
    const char* line;
    const char* answer;
    std::vector<Access> accesses;
};

// One batch, in order; the card's inputs on switches at 0x1234.
const BatchLine BATCH[] = {
    {"da 5 4095", "ok", {{'W', 0x2CA, 0x0F}, {'W', 0x2CB, 0xFF}}},
    {"da 1 --volts 2.5", "ok", {{'W', 0x2C2, 0x08}, {'W', 0x2C3, 0x00}}},
    {"  do   0xA55A\r", "ok", {{'W', 0x2CD, 0x5A}, {'W', 0x2CC, 0xA5}}},
    {"di", "0x1234", {{'R', 0x2CF, 0x34}, {'R', 0x2CE, 0x12}}},
    {"di --json", "{\"di\":4660}", {{'R', 0x2CF, 0x34}, {'R', 0x2CE, 0x12}}},
    {"di --bit 9", "1", {{'R', 0x2CE, 0x12}}},
    {"da 6 0", "error: channel \"6\" is out of range: 0-5", {}},
    {"do 0x10000", "error: word \"0x10000\" is out of range: 0-0xFFFF", {}},
    {"", "error: no action given", {}},
    {"watch", "error: watch cannot run in a batch", {}},
    {"batch", "error: batch cannot run in a batch", {}},
    {"--card sim:other di", "error: --card goes on pxbio's command line, before batch", {}},
    {"read", "error: unknown action \"read\"", {}},
    {"do 0x0001", "ok", {{'W', 0x2CD, 0x01}, {'W', 0x2CC, 0x00}}},
};

TEST(Batch, AnswersEachLineWithOneLineAndMakesExactlyItsAccesses)
{
    ScopedCard card("pxbio-batch");
    pxbsim(card.name(), {"set-di", "0x1234"});
    // Comes last before the batch, so that the log compared at the end holds the batch's accesses
    // only.
    pxbsim(card.name(), {"log", "-n", "0"});
    Coprocess pxbio(card.name(), {PXBIO, "batch"});
    std::vector<Access> expected;
    // The lines all go out before an answer is read, which works because the batch is small enough
    // for the pipes to hold. Refused lines stand between good ones, so the last "do" also shows
    // that the batch goes on after an error.
    for (const BatchLine& b : BATCH) {
        pxbio.send(std::string(b.line) + "\n");
        // One list for the whole batch: the order of accesses across lines is checked too, not
        // only within each line.
        expected.insert(expected.end(), b.accesses.begin(), b.accesses.end());
    }
    pxbio.close_input();
    for (const BatchLine& b : BATCH)
        EXPECT_EQ(pxbio.line(), std::optional<std::string>(b.answer)) << "line \"" << b.line << "\"";
    EXPECT_EQ(pxbio.line(1000), std::nullopt) << "more answers than lines";
    // One refused line is enough for status 1, though the last line was answered "ok".
    EXPECT_EQ(pxbio.wait(), 1) << "a refused line";
    EXPECT_EQ(bus_log(card.name()), expected);
}

// The input stays open all the while. Answers held back in pxbio's output buffer until its exit
// would let line() run into its limit.
TEST(Batch, EachAnswerComesBeforePxbioWaitsForTheNextLine)
{
    ScopedCard card("pxbio-coprocess");
    Coprocess pxbio(card.name(), {PXBIO, "batch"});
    for (const char* word : {"0x00FF", "0xFF00", "0x0F0F"}) {
        pxbio.send(std::string("do ") + word + "\n");
        EXPECT_EQ(pxbio.line(), std::optional<std::string>("ok"));
        pxbio.send("di\n");
        // No set-di is given here: the test counts on the card's inputs reading back the word just
        // written to its outputs.
        EXPECT_EQ(pxbio.line(), std::optional<std::string>(word));
    }
    pxbio.close_input();
    EXPECT_EQ(pxbio.wait(), 0);
}

// "do 9" is ended by the end of the input alone. The state at the end must be 9; a 7 would mean it
// was answered but not done.
TEST(Batch, ALastLineWithoutANewlineIsAnsweredToo)
{
    ScopedCard card("pxbio-last-line");
    Coprocess pxbio(card.name(), {PXBIO, "batch"});
    pxbio.send("do 7\ndo 9");
    pxbio.close_input();
    EXPECT_EQ(pxbio.line(), std::optional<std::string>("ok"));
    EXPECT_EQ(pxbio.line(), std::optional<std::string>("ok"));
    EXPECT_EQ(pxbio.wait(), 0);
    EXPECT_EQ(card_state(card.name()).at("do"), 9);
}

TEST(Batch, ACardThatCannotBeOpenedAnswersNothingAndExitsTwo)
{
    ScopedCard card("pxbio-batch-bad");
    // --card takes the place of the card that run_on names. The empty output shows that batch
    // gives no answer line when the card itself fails.
    ProgramRun run = run_on(card.name(), {PXBIO, "--card", "hw:0x2C8", "batch"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("pxbio: ")) << run.err;
}

// The libraries a program loads, as the dynamic linker is told (DT_NEEDED).
std::optional<std::string> needed_libraries(const std::string& program)
{
    // Without readelf the question has no answer, so the caller skips the test instead of failing
    // it.
    if (::access("/usr/bin/readelf", X_OK) != 0)
        return std::nullopt;
    ProgramRun run = card_test::run_program({"/usr/bin/readelf", "-d", program});
    if (run.exit_status != 0)
        return std::nullopt;
    // Keeps the bracketed name from each matching line, such as "[libc.so.6]", one to a line.
    std::string needed;
    for (const std::string& line : run.out_lines())
        if (line.find("(NEEDED)") != std::string::npos)
            needed += line.substr(line.find('[')) + "\n";
    return needed;
}

TEST(WithoutATerminal, TheShellToolsLoadNoTerminalLibrary)
{
    for (const char* program : {PXBIO, PXBTEST}) {
        std::optional<std::string> needed = needed_libraries(program);
        if (!needed)
            GTEST_SKIP() << "no readelf (binutils)";
        EXPECT_EQ(needed->find("ncurses"), std::string::npos) << program << " needs\n" << *needed;
        // ncurses is often built with its terminfo part as a library of its own, so a search for
        // "ncurses" alone could miss it.
        EXPECT_EQ(needed->find("tinfo"), std::string::npos) << program << " needs\n" << *needed;
    }
}

}  // namespace
}  // namespace tools_test
