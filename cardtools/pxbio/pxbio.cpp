// SPDX-License-Identifier: MIT
// pxbio: the card from the shell, one action per call or a batch of them,
// through the card API (pxb7342/card.h): nothing of the terminal is loaded.

#include "card_facts.h"
#include "card_open.h"
#include "card_option.h"
#include "card_selection.h"
#include "da_scale.h"
#include "options.h"
#include "pxb7342/card.h"
#include "pxb7342/version.h"
#include "report_file.h"
#include "stop_signals.h"
#include "tool_main.h"
#include "vcd_text.h"

#include <algorithm>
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
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

const char USAGE[] = R"(usage: pxbio [--card CARD] [--existing-card] da CH CODE
       pxbio [--card CARD] [--existing-card] da CH --volts V
       pxbio [--card CARD] [--existing-card] do WORD
       pxbio [--card CARD] [--existing-card] di [--bit N] [--json]
       pxbio [--card CARD] [--existing-card] watch [--count N] [--json] [--vcd FILE]
       pxbio [--card CARD] [--existing-card] probe [--json]
       pxbio [--card CARD] [--existing-card] batch
       pxbio -h|--help | -V|--version
Short options: -c CARD, -b N, -i MS, -n N, -j; a value also as --opt=VALUE.
)";

const char DETAILS[] = R"(
Drives a PXB-7342 card, one action per call, or many with batch.

  da CH CODE       writes CODE (0-4095) to D/A channel CH (0-5)
  da CH --volts V  writes the code nearest to V volts (0-5): V x 4095 / 5,
                   rounded to the nearest code, halves up
  do WORD          writes WORD (0-0xFFFF) to the sixteen digital outputs
  di               prints the sixteen digital inputs as 0xWORD
    --bit N        prints input bit N (0-15) as 0 or 1
    --json         prints {"di":WORD} or {"bit":N,"value":V}
  watch            prints the input word with a time stamp at the start and
                   at every change, until interrupted (Ctrl-C)
    --count N      ends after N lines (the first one included)
    --json         prints each line as {"time":"...","di":WORD}
    --vcd FILE     also writes the changes to FILE as a Value Change Dump
                   (GTKWave, PulseView), one wire per input, at the end
    --interval MS  taken for older scripts, changes nothing: the inputs are
                   read as they change (a real card every millisecond)
  probe            tells whether a card answers at the card's base, writing
                   nothing: exit status 0 when one does, 1 when none does
    --json         prints {"card":...,"base":BASE,"answering":true|false,
                   "input_word":WORD,"certain":true|false}
  batch            reads actions (da, do, di as above) from standard input,
                   one a line, and answers each line with one line: "ok"
                   for a write, what di prints for a read, "error: WHY" for
                   a line refused (the others still run); the answers go out
                   before pxbio waits for more input

The digital outputs and the D/A registers are write-only on this card: what
was written cannot be read back, so pxbio offers no command to read them
(pxbsim show tells what a simulated card holds).

  --card CARD      sim (your simulated card "default"), sim:NAME, hw (the
                   real card at 0x2C0), hw:ADDR, dev or dev:N (the pxb7342
                   driver's card); default: PXB7342_CARD
  --existing-card  refuses a simulated card that does not exist yet; without
                   it such a card is made, and a line on standard error says so
Numbers are decimal or hexadecimal with 0x; volts are decimal (2.5, no
exponent). Each option is given once. Exit status: 0 done, 2 a bad command
line, a card that cannot be used (nothing is written then) or output that
could not be written; batch: 0 every line done, 1 a line refused, 2 the card
lost (it stops).

probe reads the input word a few times and writes nothing: the card's other
ports are write-only and it has no register that identifies it. Where no
card decodes the address the bus reads 0xFF, so a word other than 0xFFFF is
a card; 0xFFFF at every read is no card, or a card with all sixteen inputs
high, and probe says it cannot tell which ("certain":false). A simulated
card knows whether it is fitted at the base, and the answer is certain.
)";

struct Command {
    std::string action;
    std::vector<std::string> values;
    std::optional<std::string> card;
    std::optional<std::string> volts;
    std::optional<std::string> bit;
    std::optional<std::string> interval;
    std::optional<std::string> count;
    std::optional<std::string> vcd;
    bool json = false;
    bool existing_card = false;
};

// A whole decimal or 0x-hexadecimal number within [0, limit].
std::optional<long> number(const std::string& text, long limit)
{
    // nullopt stands both for text that is no number and for a number above the limit; checked()
    // tells the two apart. The limit is compared as unsigned, so it must not be negative.
    uint32_t value = 0;
    if (!card_facts::parse_number(text.data(), text.size(), &value) || value > static_cast<uint32_t>(limit))
        return std::nullopt;
    return value;
}

long checked(const std::string& text, long limit, const std::string& what, const char* range)
{
    std::optional<long> value = number(text, limit);
    if (value)
        return *value;
    // "1e3" or "12x" is no number of this tool; "-1" or "4096" is one out of range.
    uint32_t parsed = 0;
    const bool negative =
        text.size() > 1 && text[0] == '-' && std::isdigit(static_cast<unsigned char>(text[1]));
    if (negative || card_facts::parse_number(text.data(), text.size(), &parsed))
        throw UsageError{what + " " + quoted_value(text) + " is out of range: " + range};
    throw UsageError{what + " " + quoted_value(text) + " is not a number: " + range +
                     ", decimal or hexadecimal with 0x"};
}

constexpr OptionSpec OPTIONS[] = {
    {"card", 'c', true},  {"volts", 0, true},   {"bit", 'b', true},          {"interval", 'i', true},
    {"count", 'n', true}, {"json", 'j', false}, {"existing-card", 0, false}, {"vcd", 0, true},
};

Command parse(const std::vector<std::string>& words)
{
    Command command;
    const std::vector<std::string_view> args(words.begin(), words.end());
    OptionReader reader(args, OPTIONS);
    while (std::optional<ReadOption> read = reader.next()) {
        const std::string_view name = read->name();
        if (name == "card")
            command.card = read->value;
        else if (name == "volts")
            command.volts = read->value;
        else if (name == "bit")
            command.bit = read->value;
        else if (name == "interval")
            command.interval = read->value;
        else if (name == "count")
            command.count = read->value;
        else if (name == "vcd")
            command.vcd = read->value;
        else if (name == "json")
            command.json = true;
        else if (name == "existing-card")
            command.existing_card = true;
        else if (command.action.empty())
            command.action = read->value;
        else
            command.values.push_back(read->value);
    }
    if (command.action.empty())
        throw UsageError{"no action given"};
    const std::string& a = command.action;
    if (a != "da" && a != "do" && a != "di" && a != "watch" && a != "probe" && a != "batch")
        throw UsageError{"unknown action " + quoted_value(a)};
    std::size_t wanted = a == "da" ? (command.volts ? 1 : 2) : a == "do" ? 1 : 0;
    if (command.values.size() != wanted)
        throw UsageError{a + " takes " + std::to_string(wanted) + " value" + (wanted == 1 ? "" : "s")};
    if (command.volts && a != "da")
        throw UsageError{"--volts goes with da only"};
    if (command.bit && a != "di")
        throw UsageError{"--bit goes with di only"};
    if (command.json && a != "di" && a != "watch" && a != "probe")
        throw UsageError{"--json goes with di, watch and probe only"};
    if ((command.interval || command.count || command.vcd) && a != "watch")
        throw UsageError{"--interval, --vcd and --count go with watch only"};
    if (command.vcd && command.vcd->empty())
        throw UsageError{"--vcd needs a file name"};
    return command;
}

// Digits with at most one decimal point among them: "2.5", "5", ".5", "3.".
bool plain_decimal(const std::string& text)
{
    // At least one digit is required, so an empty text and a lone "." are refused; "1.2.3" fails
    // on its second point.
    std::size_t digits = 0;
    std::size_t points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

uint16_t volts_to_code(const std::string& text)
{
    // Volts are written as on a meter: no sign, exponent, hexadecimal or
    // words such as "inf", which strtod would all take.
    if (!plain_decimal(text))
        throw UsageError{"volts " + quoted_value(text) + " is not a decimal number: 0-5, such as 2.5"};
    const double volts = std::strtod(text.c_str(), nullptr);
    if (volts > 5.0)
        throw UsageError{"volts " + quoted_value(text) + " is out of range: 0-5"};
    return card_facts::da_code(volts);
}

// The card the command line names, open for this run.
class Card {
public:
    // existing_only: a simulated card that does not exist is refused, not
    // made; one that is made is said on standard error, as pxbsim says it.
    Card(const ChosenCard& chosen, bool existing_only)
    {
        // As the kit's programs: the privileges go once the card is held.
        const unsigned flags =
            unsigned(PXB7342_OPEN_DROP_PRIVILEGES) | (existing_only ? unsigned(PXB7342_OPEN_EXISTING) : 0u);
        // Opened from the selection: an error line names --card or PXB7342_CARD.
        if (pxb7342_open_selected(chosen.selection, flags, &card_) != PXB7342_OK)
            throw std::runtime_error(pxb7342_last_error());
        if (pxb7342_created(card_))
            std::fprintf(stderr,
                         "pxbio: simulated card \"%s\" did not exist: made it in its power-on state\n",
                         chosen.selection.sim_card.c_str());
    }
    ~Card() { pxb7342_close(card_); }
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    pxb7342_card* get() const { return card_; }

private:
    pxb7342_card* card_ = nullptr;
};

// A call on the card that failed: the card cannot be used any more.
struct CardFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns the result of a card read or write into an exception. The type matters to batch: a
// CardFailure ends it, while a UsageError only refuses one line.
void check(int error)
{
    if (error != PXB7342_OK)
        throw CardFailure(pxb7342_last_error());
}

uint16_t read_inputs(const Card& card)
{
    uint16_t word = 0;
    check(pxb7342_di_read(card.get(), &word));
    return word;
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
    // The division cuts and does not round, so 999,999,999 ns gives .999 and the milliseconds
    // never need a fourth digit. The zone offset comes last, as in 12:00:00.123+0200.
    std::snprintf(text, sizeof text, "%s.%03ld%s", date, now.tv_nsec / 1'000'000, zone);
    return text;
}

// One action with every value checked.
struct Action {
    std::string name;
    std::optional<int16_t> channel;
    std::optional<uint16_t> code;
    std::optional<uint16_t> word;
    std::optional<int16_t> bit;
    bool json = false;
    std::optional<long> count;       // watch: lines before it ends
    std::optional<std::string> vcd;  // watch: the Value Change Dump's file
};

// The inputs over time as a Value Change Dump, one wire per input bit,
// in microseconds from the watch's first read; written whole at the end of
// the watch (a file renamed into place), also when the card was lost.
class InputDump {
public:
    InputDump(const std::string& path, const std::string& card)
        : file_(path), text_(wires(), "1 us", "the inputs of " + card + " as pxbio watch saw them")
    {}
    void add(uint64_t change_ns, uint16_t word)
    {
        if (!start_ns_)
            start_ns_ = change_ns;
        std::vector<bool> values(16);
        VcdText::put_bits(values, 0, 16, word);
        last_us_ = (change_ns - *start_ns_) / 1000;
        body_ += text_.at(last_us_, values);
    }
    void commit(uint64_t end_ns)
    {
        const uint64_t end_us = start_ns_ && end_ns > *start_ns_ ? (end_ns - *start_ns_) / 1000 : last_us_;
        file_.commit(text_.header(date_, std::string("pxbio ") + PXB7342_VERSION) + body_ +
                     text_.end(end_us));
    }

private:
    static std::vector<std::string> wires()
    {
        std::vector<std::string> names;
        for (int bit = 0; bit < 16; ++bit)
            names.push_back("di" + std::to_string(bit));
        return names;
    }

    ReportFile file_;
    VcdText text_;
    std::string date_ = time_stamp();
    std::string body_;
    std::optional<uint64_t> start_ns_;
    uint64_t last_us_ = 0;
};

uint64_t now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

// The inputs are read as they change: the card API wakes the watch (a
// simulated card when it changes, the driver's card through its poll(), the
// real card looked at every millisecond inside the library).
int watch_inputs(const Card& card, const Action& action, InputDump* dump)
{
    long lines = 0;
    // Stopped between two reads, never in the middle of one.
    StopSignals stop(StopSignals::Which::interrupts, StopSignals::AtEnd::unblock);
    const int events = pxb7342_event_fd(card.get());
    if (events < 0)
        throw CardFailure(pxb7342_last_error());
    std::optional<uint16_t> last;
    for (;;) {
        // The read re-arms the descriptor.
        uint16_t word = read_inputs(card);
        if (word != last) {
            uint64_t changed_ns = 0;
            check(pxb7342_di_change_time(card.get(), &changed_ns));
            if (dump)
                dump->add(changed_ns, word);
            if (action.json)
                std::printf("{\"time\":\"%s\",\"di\":%u}\n", time_stamp().c_str(), word);
            else
                std::printf("%s 0x%04X\n", time_stamp().c_str(), word);
            // A lost line ends the watch: nobody would see the changes.
            if (std::fflush(stdout) != 0)
                throw std::runtime_error(std::string("cannot write standard output: ") +
                                         std::strerror(errno));
            last = word;
            if (action.count && ++lines >= *action.count)
                return 0;
        }
        pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {events, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the inputs: poll: ") +
                                     std::strerror(errno));
        if ((fds[0].revents & POLLIN) && stop.take() != 0)
            return 0;
    }
}

int watch(const Card& card, const ChosenCard& chosen, const Action& action)
{
    if (!action.vcd)
        return watch_inputs(card, action, nullptr);
    // Made before the watch starts: a path that cannot be written is said at once.
    InputDump dump(*action.vcd, chosen.label);
    int status = 0;
    try {
        status = watch_inputs(card, action, &dump);
    } catch (...) {
        // What was seen until the card was lost is kept.
        dump.commit(now_ns());
        throw;
    }
    dump.commit(now_ns());
    return status;
}

// Whether a card answers at the base, found without a write.
struct ProbeAnswer {
    bool answering = false;
    // Set in the simulated card's branch of probe_answer only.
    bool certain = false;
    uint16_t input_word = 0xFFFF;  // the last word read
    std::string why_not;           // a simulated card's reason, when certain
};

// Reads of the inputs before a real card is said not to answer: inputs that
// change are then less likely to be all high at every read.
constexpr int PROBE_READS = 4;
// Four reads have three gaps, so a bus that stays at 0xFFFF is given up after about 6 ms.
constexpr long PROBE_READ_GAP_MS = 2;

ProbeAnswer probe_answer(const Card& card)
{
    ProbeAnswer answer;
    answer.input_word = read_inputs(card);
    std::optional<std::string> why;
    check(pxb7342_answering(card.get(), &why));
    if (why) {
        answer.certain = true;
        answer.answering = why->empty();
        answer.why_not = *why;
        return answer;
    }
    // Nothing decodes the address: the bus reads 0xFF in each byte.
    answer.answering = answer.input_word != 0xFFFF;
    for (int read = 1; read < PROBE_READS && !answer.answering; ++read) {
        poll(nullptr, 0, static_cast<int>(PROBE_READ_GAP_MS));
        answer.input_word = read_inputs(card);
        answer.answering = answer.input_word != 0xFFFF;
    }
    return answer;
}

int probe(const Card& card, const ChosenCard& chosen, bool json)
{
    const ProbeAnswer answer = probe_answer(card);
    char base[8];
    std::snprintf(base, sizeof base, "0x%03X", chosen.base);
    const char* label = chosen.label.c_str();
    if (json)
        std::printf("{\"card\":\"%s\",\"base\":%u,\"answering\":%s,\"input_word\":%u,\"certain\":%s}\n",
                    label, chosen.base, answer.answering ? "true" : "false", answer.input_word,
                    answer.certain ? "true" : "false");
    else if (answer.answering)
        std::printf("%s: a card answers at %s (inputs 0x%04X)\n", label, base, answer.input_word);
    else if (answer.certain)
        std::printf("%s: no card answers at %s: %s\n", label, base, answer.why_not.c_str());
    else
        std::printf("%s: every read at %s gave 0xFFFF: no card answers there, or one does with all 16 inputs "
                    "high (probe writes nothing, so it cannot tell)\n",
                    label, base);
    return answer.answering ? 0 : 1;
}

Action checked_action(const Command& command)
{
    Action action;
    action.name = command.action;
    const std::string& a = command.action;
    action.json = command.json;
    if (a == "da") {
        action.channel = static_cast<int16_t>(checked(command.values[0], 5, "channel", "0-5"));
        action.code = command.volts
                          ? volts_to_code(*command.volts)
                          : static_cast<uint16_t>(checked(command.values[1], 4095, "code", "0-4095"));
    } else if (a == "do") {
        action.word = static_cast<uint16_t>(checked(command.values[0], 0xFFFF, "word", "0-0xFFFF"));
    } else if (a == "di" && command.bit) {
        action.bit = static_cast<int16_t>(checked(*command.bit, 15, "bit", "0-15"));
    } else if (a == "watch") {
        action.vcd = command.vcd;
        // Taken and checked as before, for the scripts that give it.
        if (command.interval) {
            std::optional<long> ms = number(*command.interval, 60000);
            if (!ms || *ms < 1)
                throw UsageError{"interval " + quoted_value(*command.interval) +
                                 " is out of range: 1-60000 ms"};
        }
        if (command.count) {
            action.count = number(*command.count, 1'000'000'000);
            if (!action.count || *action.count < 1)
                throw UsageError{"count " + quoted_value(*command.count) + " is out of range: 1-1000000000"};
        }
    }
    return action;
}

// Carries out a da, do or di action; what di prints, "" for a write.
std::string perform(const Card& card, const Action& action)
{
    // Stays empty for a write; batch answers that with "ok" and run prints nothing. The longest
    // text, {"bit":15,"value":1}, has 20 characters.
    char text[48] = "";
    if (action.channel) {
        check(pxb7342_da_write(card.get(), *action.channel, *action.code));
    } else if (action.word) {
        check(pxb7342_do_write(card.get(), *action.word));
    } else if (action.bit) {
        int value = 0;
        check(pxb7342_di_read_bit(card.get(), *action.bit, &value));
        if (action.json)
            std::snprintf(text, sizeof text, "{\"bit\":%d,\"value\":%d}", *action.bit, value);
        else
            std::snprintf(text, sizeof text, "%d", value);
    } else {
        uint16_t inputs = read_inputs(card);
        if (action.json)
            std::snprintf(text, sizeof text, "{\"di\":%u}", inputs);
        else
            std::snprintf(text, sizeof text, "0x%04X", inputs);
    }
    return text;
}

// Lines of standard input; the answers so far go out before each wait for
// more, so that a script that writes a line and reads its answer never
// waits on pxbio.
class InputLines {
public:
    // Gives the next line without its newline, and nullopt when the input has ended and nothing is
    // left. After a chunk "do 1\ndi" the first call returns "do 1", and "di" waits in the buffer
    // for its newline or the end of input.
    std::optional<std::string> next()
    {
        for (;;) {
            std::size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(start_, end - start_);
                start_ = end + 1;
                return line;
            }
            // Lines already handed out are dropped only here, when no whole line is left, so the
            // buffer is not shifted for every line.
            buffer_.erase(0, start_);
            start_ = 0;
            if (at_end_) {
                if (buffer_.empty())
                    return std::nullopt;
                // A last line without a newline still counts. The exchange empties the buffer, so
                // the next call returns nullopt.
                return std::exchange(buffer_, std::string());
            }
            // Reached only when no whole line is waiting: lines that arrive together are answered
            // together.
            if (std::fflush(stdout) != 0)
                throw CardFailure("cannot write standard output: " + std::string(std::strerror(errno)));
            char chunk[4096];
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // Thrown in the condition of batch's loop, outside its try block, so this goes
            // straight to tool_main and is not printed as an answer.
            if (n < 0)
                throw CardFailure("cannot read the actions: " + std::string(std::strerror(errno)));
            // The end is only noted. The append below adds nothing, and the next round hands out
            // what is left.
            if (n == 0)
                at_end_ = true;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool at_end_ = false;
};

// Splits at spaces and tabs, and at carriage returns so that lines ending in CR LF work; there is
// no quoting. " da 0\t100\r" gives "da", "0" and "100". A blank line gives no words, which parse
// refuses with "no action given".
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t begin = line.find_first_not_of(" \t\r", at);
        if (begin == std::string::npos)
            break;
        std::size_t end = line.find_first_of(" \t\r", begin);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return words;
}

// The action of one line of a batch; throws UsageError.
Action batch_action(const std::string& line)
{
    Command command;
    try {
        command = parse(words_of(line));
    } catch (const OptionError& e) {
        // Becomes the type that batch answers with an error line before it goes on.
        throw UsageError{e.message};
    }
    if (command.card)
        throw UsageError{"--card goes on pxbio's command line, before batch"};
    // perform has no branch for these three and would take them for a plain read of the inputs.
    if (command.action == "watch" || command.action == "probe" || command.action == "batch")
        throw UsageError{command.action + " cannot run in a batch"};
    return checked_action(command);
}

int batch(const Card& card)
{
    InputLines input;
    int status = 0;
    while (std::optional<std::string> line = input.next()) {
        try {
            std::string answer = perform(card, batch_action(*line));
            std::printf("%s\n", answer.empty() ? "ok" : answer.c_str());
        } catch (const UsageError& e) {
            std::printf("error: %s\n", printable_text(e.message).c_str());
            status = 1;
        } catch (const CardFailure& e) {
            std::printf("error: %s\n", printable_text(e.what()).c_str());
            std::fflush(stdout);
            throw;
        }
    }
    if (std::fflush(stdout) != 0)
        throw std::runtime_error("cannot write standard output: " + std::string(std::strerror(errno)));
    return status;
}

int run(const Command& command)
{
    // Every value is checked before the card is opened.
    ChosenCard chosen = card_named_on_command_line(command.card);
    Action action = checked_action(command);
    Card card(chosen, command.existing_card);
    if (action.name == "watch")
        return watch(card, chosen, action);
    if (action.name == "batch")
        return batch(card);
    if (action.name == "probe")
        return probe(card, chosen, action.json);
    std::string answer = perform(card, action);
    if (!answer.empty())
        std::printf("%s\n", answer.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The lambda captures nothing, so it converts to the plain function pointer tool_main takes.
    // ToolHelp's last member is left out and is therefore false: a usage error prints no usage
    // lines after it.
    return tool_main(argc, argv, {"pxbio", USAGE, DETAILS}, [](int count, char** args) {
        // Parsing happens inside run's call, so a UsageError from parse is caught by tool_main as
        // well. args + 1 skips the program name.
        return run(parse(std::vector<std::string>(args + 1, args + count)));
    });
}
