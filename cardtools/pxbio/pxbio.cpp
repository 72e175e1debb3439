// SPDX-License-Identifier: MIT
// pxbio: the card from the shell, one action per call, through the kit's
// driver on the port bus of the host.

#include "card_facts.h"
#include "card_option.h"
#include "cardio.h"
#include "tool_main.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char USAGE[] = R"(usage: pxbio [--card CARD] da CH CODE
       pxbio [--card CARD] da CH --volts V
       pxbio [--card CARD] do WORD
       pxbio [--card CARD] di [--bit N] [--json]
       pxbio [--card CARD] watch [--interval MS]
       pxbio --help | --version
)";

const char DETAILS[] = R"(
Drives a PXB-7342 card through the kit's driver, one action per call.

  da CH CODE       writes CODE (0-4095) to D/A channel CH (0-5)
  da CH --volts V  writes the code nearest to V volts (0-5): V x 4095 / 5,
                   rounded to the nearest code, halves up
  do WORD          writes WORD (0-0xFFFF) to the sixteen digital outputs
  di               prints the sixteen digital inputs as 0xWORD
    --bit N        prints input bit N (0-15) as 0 or 1
    --json         prints {"di":WORD} or {"bit":N,"value":V}
  watch            prints the input word with a time stamp at the start and
                   at every change, until interrupted (Ctrl-C)
    --interval MS  how often the inputs are read, 1-60000 ms (default 10)

The digital outputs and the D/A registers are write-only on this card: what
was written cannot be read back, so pxbio offers no command to read them
(pxbsim show tells what a simulated card holds).

  --card CARD      sim (your simulated card "default"), sim:NAME, hw (the
                   real card at 0x2C0) or hw:ADDR; default: PXB7342_CARD
Numbers are decimal or hexadecimal with 0x. Exit status: 0 done, 2 a bad
command line or a card that cannot be used (nothing is written then).
)";

constexpr long DEFAULT_INTERVAL_MS = 10;

struct Command {
    std::string action;
    std::vector<std::string> values;
    std::optional<std::string> card;
    std::optional<std::string> volts;
    std::optional<std::string> bit;
    std::optional<std::string> interval;
    bool json = false;
};

// A whole decimal or 0x-hexadecimal number within [0, limit].
std::optional<long> number(const std::string& text, long limit)
{
    uint32_t value = 0;
    if (!card_facts::parse_number(text.data(), text.size(), &value) || value > static_cast<uint32_t>(limit))
        return std::nullopt;
    return value;
}

long checked(const std::string& text, long limit, const std::string& what, const char* range)
{
    std::optional<long> value = number(text, limit);
    if (!value)
        throw UsageError{what + " \"" + text + "\" is out of range: " + range};
    return *value;
}

Command parse(int argc, char** argv)
{
    Command command;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value_of = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size())
                throw UsageError{arg + " needs a value"};
            into = args[++i];
        };
        if (arg == "--card")
            value_of(command.card);
        else if (arg.starts_with("--card="))
            command.card = arg.substr(7);
        else if (arg == "--volts")
            value_of(command.volts);
        else if (arg == "--bit")
            value_of(command.bit);
        else if (arg == "--interval")
            value_of(command.interval);
        else if (arg == "--json")
            command.json = true;
        else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))
            throw UsageError{"unknown option " + arg};
        else if (command.action.empty())
            command.action = arg;
        else
            command.values.push_back(arg);
    }
    if (command.action.empty())
        throw UsageError{"no action given"};
    const std::string& a = command.action;
    if (a != "da" && a != "do" && a != "di" && a != "watch")
        throw UsageError{"unknown action \"" + a + "\""};
    std::size_t wanted = a == "da" ? (command.volts ? 1 : 2) : a == "do" ? 1 : 0;
    if (command.values.size() != wanted)
        throw UsageError{a + " takes " + std::to_string(wanted) + " value" + (wanted == 1 ? "" : "s")};
    if (command.volts && a != "da")
        throw UsageError{"--volts goes with da only"};
    if ((command.bit || command.json) && a != "di")
        throw UsageError{"--bit and --json go with di only"};
    if (command.interval && a != "watch")
        throw UsageError{"--interval goes with watch only"};
    return command;
}

uint16_t volts_to_code(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    double volts = std::strtod(text.c_str(), &end);
    // strtod would skip leading white space; a value is the number alone.
    const bool starts_a_number =
        !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.');
    if (!starts_a_number || errno != 0 || *end != '\0' || !std::isfinite(volts) || volts < 0.0 || volts > 5.0)
        throw UsageError{"volts \"" + text + "\" is out of range: 0-5"};
    return static_cast<uint16_t>(std::floor(volts * 4095.0 / 5.0 + 0.5));
}

uint16_t read_inputs()
{
    uint8_t low = 0;
    uint8_t high = 0;
    _7342_DI(0, &low);
    _7342_DI(1, &high);
    return static_cast<uint16_t>(high << 8 | low);
}

std::string time_stamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03ld%s", date, now.tv_nsec / 1'000'000, zone);
    return text;
}

// Blocks the stopping signals and hands them out through a descriptor, so
// that watch ends between two reads, never in the middle of one.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set_, s);
        sigprocmask(SIG_BLOCK, &set_, nullptr);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(std::string("cannot take signals: ") + std::strerror(errno));
    }
    ~StopSignals()
    {
        close(fd_);
        sigprocmask(SIG_UNBLOCK, &set_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Waits up to timeout_ms; true when a stopping signal came (it is taken,
    // so that unblocking does not deliver it again).
    bool wait(int timeout_ms) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        signalfd_siginfo info{};
        return read(fd_, &info, sizeof info) == sizeof info;
    }

private:
    sigset_t set_{};
    int fd_ = -1;
};

int watch(long interval_ms)
{
    StopSignals stop;
    std::optional<uint16_t> last;
    for (;;) {
        uint16_t word = read_inputs();
        if (word != last) {
            std::printf("%s 0x%04X\n", time_stamp().c_str(), word);
            // A lost line ends the watch: nobody would see the changes.
            if (std::fflush(stdout) != 0)
                throw std::runtime_error(std::string("cannot write standard output: ") +
                                         std::strerror(errno));
            last = word;
        }
        if (stop.wait(static_cast<int>(interval_ms)))
            return 0;
    }
}

int run(const Command& command)
{
    // Every value is checked before the first port access.
    ChosenCard card = card_of_command_line(command.card);
    const std::string& a = command.action;
    std::optional<int16_t> channel;
    std::optional<uint16_t> code;
    std::optional<uint16_t> word;
    std::optional<int16_t> bit;
    long interval = DEFAULT_INTERVAL_MS;
    if (a == "da") {
        channel = static_cast<int16_t>(checked(command.values[0], 5, "channel", "0-5"));
        code = command.volts ? volts_to_code(*command.volts)
                             : static_cast<uint16_t>(checked(command.values[1], 4095, "code", "0-4095"));
    } else if (a == "do") {
        word = static_cast<uint16_t>(checked(command.values[0], 0xFFFF, "word", "0-0xFFFF"));
    } else if (a == "di" && command.bit) {
        bit = static_cast<int16_t>(checked(*command.bit, 15, "bit", "0-15"));
    } else if (a == "watch" && command.interval) {
        std::optional<long> ms = number(*command.interval, 60000);
        if (!ms || *ms < 1)
            throw UsageError{"interval \"" + *command.interval + "\" is out of range: 1-60000 ms"};
        interval = *ms;
    }

    _7342_Init(0, static_cast<int16_t>(card.base));
    if (channel) {
        _7342_DA(*channel, *code);
    } else if (word) {
        _7342_DO(0, static_cast<uint8_t>(*word & 0xFF));
        _7342_DO(1, static_cast<uint8_t>(*word >> 8));
    } else if (a == "di" && bit) {
        uint16_t value = 0;
        _7342_DI_Bit(*bit, &value);
        if (command.json)
            std::printf("{\"bit\":%d,\"value\":%u}\n", *bit, value);
        else
            std::printf("%u\n", value);
    } else if (a == "di") {
        uint16_t inputs = read_inputs();
        if (command.json)
            std::printf("{\"di\":%u}\n", inputs);
        else
            std::printf("0x%04X\n", inputs);
    } else {
        return watch(interval);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return tool_main(argc, argv, {"pxbio", USAGE, DETAILS, false},
                     [](int count, char** args) { return run(parse(count, args)); });
}
