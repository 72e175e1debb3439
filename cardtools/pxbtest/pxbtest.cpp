// SPDX-License-Identifier: MIT
// pxbtest on Linux: the loopback self-test with the reports a test station
// reads (a table, JSON, JUnit XML) and an exit status that says pass or fail.

#include "card_handover.h"
#include "card_option.h"
#include "card_selection.h"
#include "host.h"
#include "loopback_check.h"
#include "number_text.h"
#include "options.h"
#include "pxbtest_reports.h"
#include "report_file.h"
#include "stop_signals.h"
#include "tool_main.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs the loopback self-test from the command line. parse turns the arguments into Options; run
// opens the card, makes the report file, calls run_loopback_test and turns its report into output
// and an exit status. The test core calls back into the loopback_ functions here for stop
// requests, texts, keys and time. Those callbacks take no context, so they read the globals
// stop_signals and questions_to_stderr, which run sets before the test starts.
const char USAGE[] =
    R"(usage: pxbtest [--card CARD] [--existing-card] [--json] [--junit FILE] [--repeat N] [--da]
       pxbtest -h|--help | -V|--version
Short options: -c CARD, -j, -r N, -d; a value also as --opt=VALUE.
)";

const char DETAILS[] = R"(
The self-test of a PXB-7342 fitted with a loopback plug (output bit n wired
to input bit n). The outputs are set to all 0, all 1, a walking 1, a walking
0, 0x5555 and 0xAAAA, each read back through the inputs, and every bit is
judged: pass, stuck at 0, stuck at 1, shorted to another bit, or faulty (reads
wrong in another way). When every read gives 0xFF whatever is written, no card
answers at the base address.

The D/A channels cannot be read back: each is set to 0, 2048 and 4095 and
reported as not checked, unless --da asks, channel by channel, whether a
meter shows the voltage (keys y/n).

  --card CARD    sim, sim:NAME, hw, hw:ADDR, dev or dev:N; default: PXB7342_CARD
  --existing-card  refuses a simulated card that does not exist yet (without
                 it such a card is made, tested and reported as new, and a
                 line on standard error says so)
  --json         one JSON object on standard output instead of the table
  --junit FILE   also writes JUnit XML: a test case per bit and pattern
  --repeat N     runs the patterns N times (1-100000000), for burn-in
  --da           asks for the meter readings of the D/A channels

The outputs and the D/A channels are left at 0, also when the test is
interrupted. Exit status: 0 every check passed, 1 a fault was found (no card
included), 2 the test could not run.
)";

// The same figure is written out in DETAILS and in parse's error text, so the three change
// together.
constexpr uint32_t MAX_REPEAT = 100'000'000;

struct Options {
    std::optional<std::string> card;
    std::optional<std::string> junit;
    uint32_t repeat = 1;
    bool json = false;
    bool ask_da = false;
    bool existing_card = false;
};

// Each entry holds the long name, the short letter (0 for none) and whether a value follows. A new
// entry also needs a branch in parse, or it ends in the unknown argument error.
constexpr OptionSpec OPTIONS[] = {
    {"card", 'c', true}, {"json", 'j', false},  {"junit", 0, true},
    {"da", 'd', false},  {"repeat", 'r', true}, {"existing-card", 0, false},
};

Options parse(int argc, char** argv)
{
    Options options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    OptionReader reader(args, OPTIONS);
    while (std::optional<ReadOption> read = reader.next()) {
        const std::string_view name = read->name();
        if (name == "card") {
            options.card = read->value;
        } else if (name == "json") {
            options.json = true;
        } else if (name == "junit") {
            options.junit = read->value;
        } else if (name == "da") {
            options.ask_da = true;
        } else if (name == "existing-card") {
            options.existing_card = true;
        } else if (name == "repeat") {
            const std::string& text = read->value;
            const std::optional<uint32_t> n = sim::parse_number(text);
            // The empty case is tested first, because *n may only be read when a number was
            // parsed. Zero is refused, so a test has at least one run.
            if (!n || *n < 1 || *n > MAX_REPEAT)
                throw UsageError{"--repeat " + quoted_value(text) + " is out of range: 1-100000000"};
            options.repeat = *n;
        } else {
            throw UsageError{"unknown argument " + quoted_value(read->value)};
        }
    }
    return options;
}

// Every signal that would end the process (but the crash signals) is
// blocked for the whole run and taken from a descriptor between two steps,
// so that whatever handlers the host installs, the test always gets to leave
// the card at zero before the signal ends it.
StopSignals* stop_signals = nullptr;
// Set with --json, so that standard output holds nothing but the JSON object while questions still
// reach the technician.
bool questions_to_stderr = false;

// One key without Enter from a terminal, for as long as it is asked for.
class SingleKeys {
public:
    SingleKeys()
    {
        // With input from a pipe or a file active_ stays false: the settings are left alone, and
        // the answers are read from it all the same.
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios raw = saved_;
        // ISIG is not cleared, so Ctrl-C still raises its signal while a question waits.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // A read returns as soon as one byte is there, with no time limit.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~SingleKeys()
    {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // A copy would restore the terminal a second time, perhaps while the first object still needs
    // single keys.
    SingleKeys(const SingleKeys&) = delete;
    SingleKeys& operator=(const SingleKeys&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

bool loopback_stop_requested(void)
{
    // This only tells the test core to stop. The process is ended later, in run, after the core
    // has put the card at zero.
    return stop_signals->take() != 0;
}

void loopback_say(const char* text)
{
    FILE* out = questions_to_stderr ? stderr : stdout;
    std::fputs(text, out);
    // A question may end without a newline, and would otherwise sit in the buffer while the
    // program waits for its answer.
    std::fflush(out);
}

int loopback_read_yes_no(void)
{
    SingleKeys keys;
    for (;;) {
        // Waits on the keyboard and the signal descriptor together, without a time limit. The
        // signals are blocked, so one that arrives would not interrupt a wait on the keyboard
        // alone.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_signals->fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The signal is looked at before the key, so a stop wins when both are ready.
        if (fds[1].revents != 0 && stop_signals->take() != 0)
            return -1;
        if (fds[0].revents == 0)
            continue;
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input counts as no answer, which stops the test; going round again would loop for
        // ever on a closed input.
        if (n <= 0)
            return -1;
        // Other keys, Enter among them, are dropped and the wait goes on.
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N')
            return c == 'y' || c == 'Y' ? 1 : 0;
    }
}

uint32_t loopback_clock_us(void)
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits, which wrap after about 71 minutes. Unsigned subtraction
    // still gives the right difference: from 4294967290 to 10 is 16.
    return static_cast<uint32_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

int run(const Options& options)
{
    ChosenCard card = card_of_command_line(options.card, options.existing_card);
    // Made before the card is opened, so an ending signal that comes during the opening is held
    // back too.
    StopSignals stop(StopSignals::Which::ending, StopSignals::AtEnd::stay_blocked);
    // The card is opened and the privileges given up before the report file
    // is made, and the report file before the card is touched: a report that
    // cannot be written stops the test before the ports.
    const bool new_card = open_card_saying_if_made("pxbtest", card);
    // A crash too leaves the card at zero, as far as it can still be reached.
    host_at_a_fatal_signal(leave_card_at_zero);
    std::optional<ReportFile> junit;
    if (options.junit)
        junit.emplace(*options.junit);
    // The callbacks use this pointer without a null check, so it must be set before
    // run_loopback_test. It points to a local and is valid only until run returns.
    stop_signals = &stop;
    questions_to_stderr = options.json;

    static LoopbackReport report;
    const auto started = std::chrono::steady_clock::now();
    LoopbackEnd end = run_loopback_test(card.base, options.repeat, options.ask_da, &report);
    const auto took = std::chrono::steady_clock::now() - started;
    // The time of the whole test, waits for the technician included; only the JUnit report gets
    // it.
    const auto test_us =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    if (end == LOOPBACK_STOPPED) {
        // LOOPBACK_STOPPED has two causes, a signal or a missing answer, and take tells them
        // apart. Either way the junit commit further down is not reached.
        if (stop.take() != 0) {
            std::fprintf(stderr,
                         "pxbtest: interrupted after %u of %u runs; outputs and D/A channels set to 0\n",
                         report.runs, options.repeat);
            stop.die_of_it();
        }
        std::fprintf(stderr, "pxbtest: no answer to a D/A question; the test is not finished "
                             "(outputs and D/A channels set to 0)\n");
        // Not 1, since an unfinished test has judged nothing.
        return 2;
    }
    if (options.json) {
        std::fputs(json_report(report, card.label, new_card).c_str(), stdout);
    } else {
        std::printf("card %s%s\n", card.label.c_str(), new_card ? " (made new by this test)" : "");
        print_loopback_table(&report);
    }
    if (junit)
        junit->commit(junit_report(report, card.label, new_card, test_us));
    return loopback_exit_status(&report);
}

}  // namespace

int main(int argc, char** argv)
{
    // parse is called inside the lambda, so a UsageError it throws passes through tool_main.
    return tool_main(argc, argv, {"pxbtest", USAGE, DETAILS},
                     [](int count, char** args) { return run(parse(count, args)); });
}
