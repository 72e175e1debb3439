// SPDX-License-Identifier: MIT
// pxbsim: looks at and sets the user's simulated PXB-7342 cards from outside,
// as the switches, jumpers and plugs around a real card would.

#include "card_claim.h"
#include "card_selection.h"
#include "card_wait.h"
#include "da_scale.h"
#include "kit_version.h"
#include "meter_text.h"
#include "output_check.h"
#include "panel.h"
#include "pxb7342/version.h"
#include "pxbsim_command.h"
#include "pxbsim_main.h"
#include "signal_guard.h"
#include "sim_card.h"
#include "tool_main.h"
#include "vcd_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns one command line into one action on a simulated card and an exit status. pxbsim_main
// installs the signal guard, parses the arguments and hands the command to run, which serves help,
// version, list and remove first and only then settles a card name and opens the card, making it
// if need be. The printing functions read the card's state or log and write to standard output,
// while notices about the card or the log go to standard error, so that JSON output stays
// parseable. Failures travel as exceptions (Failure, CardError, PanelError) up to pxbsim_main,
// which turns each into a message and status 2.
const char SYNOPSIS[] = R"(usage: pxbsim [--card NAME] show [--json]
       pxbsim [--card NAME] log [--json] [-n N] [--follow] [--vcd FILE]
       pxbsim [--card NAME] set-di WORD
       pxbsim [--card NAME] wiring loopback|switches
       pxbsim [--card NAME] base ADDR
       pxbsim [--card NAME] jumper CH|all uni|bi|current
       pxbsim [--card NAME] reset
       pxbsim [--card NAME] fault add di-stuck BIT 0|1 | do-stuck BIT 0|1 |
                                    di-short BIT BIT | da-dead CH | absent
       pxbsim [--card NAME] fault clear [N|all]
       pxbsim [--card NAME] fault list [--json]
       pxbsim [--card NAME] panel
       pxbsim list [--json]
       pxbsim remove NAME
       pxbsim -h|--help | -V|--version
Short options: -c NAME, -j, -f, -n N (also --count N); a value also as
--opt=VALUE.
)";

// Printed straight after SYNOPSIS by the help action. It repeats in prose what the code settles
// elsewhere, such as the ten entries of FOLLOW_START and the keys of the JSON objects, so a change
// there needs one here too.
const char DETAILS[] = R"(
Looks at and sets a simulated PXB-7342 card of this user. The card is NAME,
else the one PXB7342_CARD=sim:NAME names, else "default". A card that does
not exist yet is made in its power-on state, just as a program's first port
access would make it, and pxbsim says so on standard error; it lives in
/dev/shm/pxb7342-UID-NAME until the machine restarts or it is removed.

Commands:
  show [--json]     the base address, the six D/A codes with their jumpers
                    and what a meter on each output reads, the output word,
                    the input word as a program reads it, the wiring and the
                    faults; --json prints one object: {"card":"default",
                    "base":704,"da":[...],"do":N,"di":N,"wiring":"loopback",
                    "faults":[],"jumpers":["uni",...]}
  log [--json] [-n N] [--follow] [--vcd FILE]
                    the bus log, every port access of every program on this
                    card, oldest first: "SEQ R|W PORT VALUE" lines, or with
                    --json an array of {"seq":S,"dir":"W","port":P,"value":V}.
                    All entries held (the last 4096), or the last N with -n;
                    entries overwritten while the log was read are counted
                    on standard error. --follow (-f) then prints new accesses
                    as they come, until interrupted (the last 10 first unless
                    -n says otherwise; with --json one object a line).
                    --vcd FILE writes them to FILE instead, as a Value Change
                    Dump (GTKWave, PulseView): a wire per input, output and
                    D/A code bit, one microsecond per access (the log keeps
                    their order, not their times)
  set-di WORD       the input switches set to WORD (0-0xFFFF), the wiring to
                    switches
  wiring loopback|switches
                    loopback: the inputs read the output lines, as with a
                    loopback plug; switches: they read the word of set-di
  base ADDR         SW1: the card answers the ports ADDR to ADDR+15 (a
                    multiple of 0x10 from 0x200 to 0x3F0); the programs of
                    the kit expect 0x2C0
  jumper CH|all uni|bi|current
                    the output range of D/A channel CH (0-5) or of all six:
                    uni 0 V at code 0 to +5 V at 4095 (at power-on), bi -5 V
                    at 0, 0 V at 2048, +4.998 V at 4095, current 0 to 20 mA
                    at 4095
  reset             power cycle: outputs and inputs 0, log empty, base
                    0x2C0, loopback, no faults, every jumper uni; it also
                    makes a damaged card anew
  fault add FAULT   breaks the card as a real one breaks, for every program:
                      di-stuck BIT 0|1  input bit BIT reads 0 or 1
                      do-stuck BIT 0|1  output line BIT stays at 0 or 1
                      di-short BIT BIT  two input lines shorted: both read
                                        the AND of the two (the line driven
                                        low wins)
                      da-dead CH        D/A channel CH (0-5) ignores writes
                                        and holds its code
                      absent            no card answers: every port reads
                                        0xFF, writes go nowhere
  fault clear [N|all]
                    clears fault N (as fault list numbers them) or all
  fault list [--json]
                    the faults in force, numbered
  panel             a live view of the card in this terminal: D/A channels,
                    output lamps, input switches (0-9 and a-f or a mouse
                    click flip them, w the wiring), bus activity and faults
                    (+ adds one, - clears one); q, Esc or Ctrl-C leaves
  list [--json]     this user's simulated cards, with base, wiring, faults and
                    jumpers; --json an array of {"card":NAME,"base":704,
                    "wiring":"loopback","faults":N,"jumpers":[...]}, or
                    {"card":NAME,"error":LINE} for a card that cannot be read
  remove NAME       deletes simulated card NAME

Numbers are decimal or hexadecimal with 0x. Exit status 0 on success, 2 for
a bad command line or a card that cannot be opened or used.
)";

// How many old entries --follow shows first when -n is not given; without --follow, no -n means
// the whole log instead.
constexpr std::size_t FOLLOW_START = 10;
// log --follow rests until the card's next access, looking again at
// least every FOLLOW_TIMEOUT (an access claimed but never written is
// skipped at the second look); where the card cannot be watched, it looks
// every FOLLOW_POLL.
constexpr auto FOLLOW_TIMEOUT = std::chrono::milliseconds(100);
constexpr auto FOLLOW_POLL = std::chrono::milliseconds(20);

using sim::PxbsimCommand;
using Action = PxbsimCommand::Action;

// A failure reported as one line and exit status 2.
struct Failure {
    // Holds neither the "pxbsim: " in front nor a line end: pxbsim_main supplies them when it
    // reports the failure.
    std::string message;
    bool usage = false;  // followed by the --help hint
};

// --card wins outright: the environment is not even read then, so a malformed PXB7342_CARD cannot
// hinder a command that names its card.
std::string card_name(const PxbsimCommand& command)
{
    if (command.card)
        return *command.card;
    CardSelection selection;
    try {
        selection = card_selection_from_environment();
    } catch (const std::invalid_argument& e) {
        // Turned into a Failure because pxbsim_main does not catch std::invalid_argument; the user
        // gets the message with the usage hint.
        throw Failure{e.what(), true};
    }
    const std::optional<std::string> name = simulated_card_name(selection);
    if (!name)
        throw Failure{"PXB7342_CARD names the real card; pxbsim works on simulated cards (--card NAME)",
                      true};
    return *name;
}

// Opens the command's card, saying so when it is made anew: a mistyped name
// then does not pass unnoticed.
sim::Card open_card(const std::string& name, bool reset = false)
{
    // A reset goes by name instead of opening the card first, because it must also work on a
    // damaged card, which it makes anew.
    sim::Card card = reset ? sim::Card::reset(name) : sim::Card::open(name);
    if (card.created())
        std::fprintf(stderr, "pxbsim: simulated card \"%s\" did not exist: made it in its power-on state\n",
                     name.c_str());
    return card;
}

std::string faults_json(const std::vector<sim::Fault>& faults)
{
    std::string json = "[";
    for (const sim::Fault& f : faults) {
        // The text is longer than "[" once an element is in it, so its length decides on the
        // comma; no faults give "[]".
        if (json.size() > 1)
            json += ',';
        json += sim::fault_json(f);
    }
    return json + "]";
}

std::string jumpers_json(const sim::CardState& s)
{
    std::string json = "[";
    for (card_facts::DaRange range : s.da_ranges)
        json += std::string(json.size() > 1 ? "," : "") + "\"" + card_facts::da_range_name(range) + "\"";
    return json + "]";
}

// "uni" when all six channels agree, else each one: "bi,bi,uni,uni,uni,current".
std::string jumpers_text(const sim::CardState& s)
{
    std::string text;
    // Every range is compared with the first one, and a single difference makes this false for
    // good. With bi,bi,uni,uni,uni,current it turns false at the third channel and the full list
    // is returned; six times uni gives just "uni".
    bool same = true;
    for (card_facts::DaRange range : s.da_ranges) {
        same = same && range == s.da_ranges[0];
        text += std::string(text.empty() ? "" : ",") + card_facts::da_range_name(range);
    }
    return same ? card_facts::da_range_name(s.da_ranges[0]) : text;
}

void print_show(const sim::Card& card, bool json)
{
    // Everything below is printed from this one copy, so the text cannot mix values from several
    // reads of a card that other programs are driving.
    sim::CardState s = card.state();
    std::string_view wiring = sim::wiring_name(s.wiring);
    if (json) {
        // The wiring name is a string_view, which need not end in a null byte: "%.*s" takes its
        // length as an int argument in front of the pointer.
        std::printf("{\"card\":\"%s\",\"base\":%u,\"da\":[%u,%u,%u,%u,%u,%u],\"do\":%u,\"di\":%u,\"wiring\":"
                    "\"%.*s\",\"faults\":%s,\"jumpers\":%s}\n",
                    card.name().c_str(), s.base, s.da[0], s.da[1], s.da[2], s.da[3], s.da[4], s.da[5],
                    s.output_word, s.input_word, static_cast<int>(wiring.size()), wiring.data(),
                    faults_json(s.faults).c_str(), jumpers_json(s).c_str());
        return;
    }
    // The card answers 16 ports, so a base of 0x2C0 is shown as 0x2C0-0x2CF.
    std::printf("Simulated PXB-7342 \"%s\" at ports 0x%03X-0x%03X (SW1), wiring %.*s\n", card.name().c_str(),
                s.base, s.base + 15u, static_cast<int>(wiring.size()), wiring.data());
    for (std::size_t n = 0; n < s.da.size(); ++n)
        std::printf("  D/A CH.%02zu  code %4u %s  jumper %s\n", n, s.da[n],
                    sim::meter_text(s.da[n], s.da_ranges[n]).c_str(),
                    card_facts::da_range_name(s.da_ranges[n]));
    std::printf("  digital output  0x%04X\n", s.output_word);
    std::printf("  digital input   0x%04X", s.input_word);
    if (s.wiring == sim::Wiring::loopback)
        std::printf("  (the output word through the loopback plug)\n");
    else
        std::printf("  (the switches)\n");
    if (s.faults.empty())
        std::printf("  faults          none\n");
    // Numbered from 1 in the order of the vector, as print_faults does, so that the number shown
    // can be given to fault clear.
    for (std::size_t n = 0; n < s.faults.size(); ++n)
        std::printf("  fault %-2zu        %s: %s\n", n + 1, sim::fault_text(s.faults[n]).c_str(),
                    sim::fault_description(s.faults[n]).c_str());
}

// With no faults the plain form prints nothing at all and the JSON form prints "[]"; only
// print_show spells out "none".
void print_faults(const sim::Card& card, bool json)
{
    std::vector<sim::Fault> faults = card.faults();
    if (json) {
        std::printf("%s\n", faults_json(faults).c_str());
        return;
    }
    for (std::size_t n = 0; n < faults.size(); ++n)
        std::printf("%zu %s: %s\n", n + 1, sim::fault_text(faults[n]).c_str(),
                    sim::fault_description(faults[n]).c_str());
}

// A JSON string's inside: quotes, backslashes and control bytes escaped.
std::string json_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The backslash went in just before, so a quote comes out as two characters and the
            // string stays open.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Collects the whole array before printing any of it. A card that cannot be read costs only its
// own entry, which then carries the error line in place of the values.
void print_cards_json()
{
    std::string json = "[";
    for (const std::string& name : sim::Card::list()) {
        std::string entry = "{\"card\":\"" + name + "\",";
        try {
            std::optional<sim::Card> card = sim::Card::open_if_exists(name);
            if (!card)
                continue;  // removed meanwhile
            // Read before anything more is added to entry: if this throws, entry still ends right
            // after the card's name and comma, and the error member appended in the catch
            // completes a valid object.
            sim::CardState s = card->state();
            entry += "\"base\":" + std::to_string(s.base) + ",\"wiring\":\"" +
                     std::string(sim::wiring_name(s.wiring)) +
                     "\",\"faults\":" + std::to_string(s.faults.size()) + ",\"jumpers\":" + jumpers_json(s) +
                     "}";
        } catch (const sim::CardError& e) {
            entry += "\"error\":\"" + json_escaped(e.what()) + "\"}";
        }
        // The comma depends on what is already in the array and not on a loop index, since a card
        // removed meanwhile adds nothing.
        json += (json.size() > 1 ? "," : "") + entry;
    }
    std::printf("%s]\n", json.c_str());
}

void print_cards()
{
    std::vector<std::string> names = sim::Card::list();
    // The name column is as wide as the longest name but at least four characters, which needs all
    // names before the first line is printed.
    std::size_t width = 4;
    for (const std::string& name : names)
        width = std::max(width, name.size());
    for (const std::string& name : names) {
        try {
            std::optional<sim::Card> card = sim::Card::open_if_exists(name);
            if (!card)
                continue;  // removed meanwhile
            sim::CardState s = card->state();
            std::string_view wiring = sim::wiring_name(s.wiring);
            std::printf("%-*s  0x%03X  %-8.*s  %zu fault%s  jumpers %s\n", static_cast<int>(width),
                        name.c_str(), s.base, static_cast<int>(wiring.size()), wiring.data(), s.faults.size(),
                        s.faults.size() == 1 ? "" : "s", jumpers_text(s).c_str());
        } catch (const sim::CardError& e) {
            // Caught inside the loop so that one unreadable card does not keep the ones after it
            // from being listed.
            std::printf("%-*s  %s\n", static_cast<int>(width), name.c_str(), e.what());
        }
    }
}

// The JSON form ends without a newline, because the caller decides what separates the objects:
// commas inside an array, or a newline each when following. The plain form ends its own line.
void print_entry(const sim::LogEntry& e, bool json)
{
    if (json)
        std::printf("{\"seq\":%llu,\"dir\":\"%c\",\"port\":%u,\"value\":%u}",
                    static_cast<unsigned long long>(e.seq), e.write ? 'W' : 'R', e.port, e.value);
    else
        std::printf("%llu %c 0x%03X 0x%02X\n", static_cast<unsigned long long>(e.seq), e.write ? 'W' : 'R',
                    e.port, e.value);
}

// Now, as a dump's $date: "2027-01-04T10:15:02+0100".
std::string time_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The text takes 24 characters and a null, so 40 leaves room to spare.
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

// The text as the file at path, or a Failure naming the path: never
// through a symbolic link, never into anything but a regular file.
void write_whole_file(const std::string& path, const std::string& text)
{
    // This always throws, so nothing after a call to it runs; the code below relies on that, for
    // instance never to write to a negative descriptor.
    const auto fail = [&](const std::string& why) {
        throw Failure{"cannot write " + path + ": " + why, false};
    };
    struct stat st {};
    // lstat looks at a link itself and not at its target, so a link is refused here even if it
    // leads to a regular file. If nothing exists at the path, lstat fails and the open below makes
    // the file.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        fail("it is not a regular file");
    // O_NOFOLLOW makes the open itself fail on a link that appeared after the check above. O_TRUNC
    // empties an existing file at once, so a write that fails later leaves it short and not with
    // its old contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(std::strerror(errno));
    std::size_t done = 0;
    // write may take fewer bytes than it is offered, so the loop goes on from what is done. A call
    // interrupted by a signal before it wrote anything is simply repeated.
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // errno is saved first because close may change it. A write that returns 0 sets no
            // errno, so it is reported as a full device.
            const int error = wrote < 0 ? errno : ENOSPC;
            ::close(fd);
            fail(std::strerror(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems, NFS among them, report a failed write only at close, so the file counts
    // as written only once this succeeds.
    if (::close(fd) != 0)
        fail(std::strerror(errno));
}

// The log as a Value Change Dump: what the accesses it holds show of the
// inputs (reads), the outputs and the D/A codes (writes), one wire a bit,
// one microsecond per access: the log keeps their order, not their times.
void write_log_vcd(sim::Card& card, const PxbsimCommand& command)
{
    const sim::LogSlice slice = command.count ? card.log_tail(*command.count) : card.log_from(1);
    // Log entries hold port numbers; this base turns them into offsets on the card, which decide
    // what each access means.
    const uint16_t base = card.state().base;
    // The order in which the wires are added fixes their indexes, and the put_bits calls below
    // depend on it: di0-di15 are 0-15, do0-do15 are 16-31, and bit B of D/A channel C is 32 + 12 *
    // C + B. Channel 2 thus starts at 56, and da5_11 is the last at 103.
    std::vector<std::string> wires;
    for (const char* line : {"di", "do"})
        for (int bit = 0; bit < 16; ++bit)
            wires.push_back(line + std::to_string(bit));
    for (int channel = 0; channel < 6; ++channel)
        for (int bit = 0; bit < 12; ++bit)
            wires.push_back("da" + std::to_string(channel) + "_" + std::to_string(bit));
    VcdText vcd(wires, "1 us",
                "the bus log of simulated card " + card.name() +
                    ", one microsecond per access (the log holds their order, not their times); a line is 0 "
                    "until an access in the log shows it");
    std::vector<bool> values(wires.size());
    uint16_t inputs = 0, outputs = 0;
    uint16_t codes[6] = {};
    // The high byte last written to each channel, kept until a low byte completes the code.
    uint8_t held[6] = {};
    std::string text = vcd.header(time_text(), std::string("pxbsim ") + PXB7342_VERSION) + vcd.at(0, values);
    uint64_t time = 0;
    for (const sim::LogEntry& e : slice.entries) {
        // Time 0 belongs to the starting values, so the first entry is at 1. Later ones follow
        // their sequence numbers: 500, 501 and 503 land at 1, 2 and 4. It is set before foreign
        // ports are skipped, so those accesses use up their microsecond too.
        time = slice.entries.empty() ? 0 : e.seq - slice.entries.front().seq + 1;
        const unsigned offset = static_cast<unsigned>(e.port - base);
        if (e.port < base || offset >= sim::PORT_COUNT)
            continue;  // another card's port, or an empty bus
        // Each port carries half of a 16-bit word, so one access replaces eight bits and keeps the
        // other eight: with inputs at 0x12FF, reading 0x34 from the second port gives 0x34FF.
        // Accesses that match no branch, such as a read of an output port, leave all values as
        // they were.
        if (!e.write && offset == card_facts::OFFSET_DI_PORT0)
            inputs = static_cast<uint16_t>((inputs & 0xFF00) | e.value);
        else if (!e.write && offset == card_facts::OFFSET_DI_PORT1)
            inputs = static_cast<uint16_t>((inputs & 0x00FF) | e.value << 8);
        else if (e.write && offset == card_facts::OFFSET_DO_PORT0)
            outputs = static_cast<uint16_t>((outputs & 0xFF00) | e.value);
        else if (e.write && offset == card_facts::OFFSET_DO_PORT1)
            outputs = static_cast<uint16_t>((outputs & 0x00FF) | e.value << 8);
        else if (e.write && offset < 2 * card_facts::DA_CHANNELS) {
            // The converter takes the code at the low byte, with the high
            // byte written before it.
            const unsigned channel = offset / 2;
            // The even offset is the high byte and changes no wire yet. Writing 0x0A to offset 2
            // and then 0xBC to offset 3 sets channel 1 to 0xABC at the second write. The mask
            // drops the upper four bits of the high byte, as codes have 12 bits.
            if (offset % 2 == 0)
                held[channel] = e.value;
            else
                codes[channel] = static_cast<uint16_t>(((held[channel] << 8) | e.value) & 0x0FFF);
        }
        VcdText::put_bits(values, 0, 16, inputs);
        VcdText::put_bits(values, 16, 16, outputs);
        for (unsigned channel = 0; channel < 6; ++channel)
            VcdText::put_bits(values, 32 + 12 * channel, 12, codes[channel]);
        text += vcd.at(time, values);
    }
    // Ends one step after the last access so that its values last a microsecond; with an empty log
    // the dump runs from 0 to 1.
    text += vcd.end(time + 1);
    // The file is touched only when the dump is complete, so a card error while the log is read
    // leaves an existing file as it was.
    write_whole_file(*command.vcd, text);
}

// Works in one of three ways: --vcd comes first and prints nothing, a plain log prints once and
// returns, and --follow loops until a signal or an exception ends it.
void print_log(sim::Card& card, const PxbsimCommand& command)
{
    if (command.vcd) {
        write_log_vcd(card, command);
        return;
    }
    if (!command.follow) {
        // Sequence numbers start at 1, so reading from 1 asks for everything the log still holds.
        sim::LogSlice slice = command.count ? card.log_tail(*command.count) : card.log_from(1);
        if (command.json)
            std::fputc('[', stdout);
        for (std::size_t i = 0; i < slice.entries.size(); ++i) {
            if (command.json && i > 0)
                std::fputc(',', stdout);
            print_entry(slice.entries[i], command.json);
        }
        if (command.json)
            std::fputs("]\n", stdout);
        if (slice.overtaken)
            std::fprintf(stderr, "pxbsim: %llu accesses were overwritten while the log was read\n",
                         static_cast<unsigned long long>(slice.overtaken));
        return;
    }

    // Flushes after every batch because standard output is buffered in blocks when it goes to a
    // pipe or file, and a reader there would otherwise see accesses long after they happened.
    auto print_lines = [&](const std::vector<sim::LogEntry>& entries) {
        for (const auto& entry : entries) {
            print_entry(entry, command.json);
            if (command.json)
                std::fputc('\n', stdout);
        }
        // A lost line ends the follow: nobody would see the accesses.
        if (std::fflush(stdout) != 0)
            throw Failure{std::string("cannot write standard output: ") + std::strerror(errno), false};
    };
    // Taken before the log is read, and again in that order inside the loop. An access that comes
    // between the two then differs from the marks and ends the next wait at once; with the order
    // turned round it could go unnoticed until the timeout.
    sim::CardMarks seen = card.marks();
    sim::LogSlice slice = card.log_tail(command.count.value_or(FOLLOW_START));
    print_lines(slice.entries);
    uint32_t epoch = slice.epoch;
    uint64_t generation = card.generation();
    uint64_t next = slice.next_seq;
    // The sequence number at which the last round found nothing to read although newer numbers
    // existed; 0 means none, as sequence numbers start at 1.
    uint64_t waited_at = 0;
    sim::CardWaiter waiter(card, sim::ChangeWatch::Events::changes_and_accesses, FOLLOW_POLL);
    for (;;) {
        // Whether it woke for a change or for the timeout makes no difference: the log is read
        // either way, which is what gives an unfinished access its second look.
        waiter.wait(seen, nullptr, FOLLOW_TIMEOUT);
        seen = card.marks();
        slice = card.log_from(next);
        // Power-cycled, or made anew under its name: the sequence started
        // again.
        if (slice.epoch != epoch || card.generation() != generation) {
            epoch = slice.epoch;
            generation = card.generation();
            // The old position means nothing in the new sequence: with next at 501 and three
            // accesses in the fresh log, reading on from 501 would show none of them.
            slice = card.log_from(1);
        }
        if (slice.skipped)
            std::fprintf(stderr, "pxbsim: %llu accesses were overwritten before they could be shown\n",
                         static_cast<unsigned long long>(slice.skipped));
        print_lines(slice.entries);
        next = slice.next_seq;
        // An access claimed but never written (its program was killed in
        // between) must not hold the log up for good.
        bool waiting = slice.entries.empty() && next <= slice.newest_seq;
        // Say 42 was claimed but never written and nothing can be read from there. The first round
        // notes 42 in waited_at, the second finds the same and moves next to 43, so the following
        // read starts beyond the gap. A round that does print entries sets waited_at back to 0.
        if (waiting && waited_at == next)
            ++next;
        waited_at = waiting ? next : 0;
    }
}

// Dispatches in two stages. The first switch serves the actions that do not work on the selected
// card, so that help or list neither makes a card nor fails over PXB7342_CARD; all others leave it
// through default and need a card name.
void run(const PxbsimCommand& command, CrashRestore& guard)
{
    switch (command.action) {
    case Action::help:
        std::fputs(SYNOPSIS, stdout);
        std::fputs(DETAILS, stdout);
        return;
    case Action::version:
        print_kit_version("pxbsim");
        return;
    case Action::list:
        if (command.json)
            print_cards_json();
        else
            print_cards();
        return;
    case Action::remove:
        if (!sim::Card::remove(command.name))
            throw Failure{"no simulated card " + quoted_value(command.name) +
                          " to remove (pxbsim list shows them)"};
        return;
    default:
        break;
    }
    std::string name = card_name(command);
    // Handled before the ordinary open, which could fail on the very card that the reset is to
    // make anew. The card returned is dropped at once, as nothing more is done with it.
    if (command.action == Action::reset) {
        open_card(name, true);
        return;
    }
    sim::Card card = open_card(name);
    switch (command.action) {
    case Action::show:
        print_show(card, command.json);
        break;
    case Action::log:
        print_log(card, command);
        break;
    case Action::set_di:
        card.set_switches(command.value);
        break;
    case Action::wiring:
        card.set_wiring(command.wiring);
        break;
    case Action::base:
        card.set_base(command.value);
        break;
    case Action::jumper:
        card.set_da_range(command.channel, command.range);
        break;
    case Action::fault_add:
        card.add_fault(command.fault);
        break;
    case Action::fault_clear:
        // No number stands for all faults. A number that names no fault is an error, so that a
        // script does not take it for a fault cleared.
        if (!command.fault_number)
            card.clear_faults();
        else if (!card.clear_fault(*command.fault_number))
            throw Failure{"simulated card \"" + name + "\" has no fault " +
                          std::to_string(*command.fault_number) + " (pxbsim fault list numbers them)"};
        break;
    case Action::fault_list:
        print_faults(card, command.json);
        break;
    case Action::panel:
        // Returns only when the user leaves the panel; its errors pass through here to pxbsim_main
        // after the terminal has been given back.
        sim::run_panel(card, guard);
        break;
    default:
        break;
    }
}

// The signal guard of one run of pxbsim, put back when it returns.
struct SignalGuard {
    // The same object goes by reference through run and run_panel to CursesTerminal, which arms it
    // while curses has the terminal. Copying is deleted so that there is just one.
    CrashRestore restore;
    // Empty when the handlers are in place. The constructor stores the message instead of
    // throwing, and pxbsim_main checks it before doing anything else.
    std::string error;

    SignalGuard()
    {
        // Set before the handlers go in, so that a bus error arriving right after finds it.
        restore.claim_fault = sim_card_claim_fault;
        error = install_crash_handlers(restore);
    }
    // Runs after a failed installation too, since the constructor has completed by then.
    ~SignalGuard() { remove_crash_handlers(restore); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
};

}  // namespace

int pxbsim_main(int argc, char** argv)
{
    // Any signal that ends pxbsim gives the terminal back while the panel
    // has it; a bus error on a card segment truncated under pxbsim is taken
    // over (its card then reports itself damaged or follows its name).
    SignalGuard guard;
    if (!guard.error.empty()) {
        std::fprintf(stderr, "pxbsim: %s\n", guard.error.c_str());
        return 2;
    }
    // The views point into argv, which outlives the parsed command.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = sim::parse_pxbsim_command(args);
    try {
        // Thrown inside the try so that parse errors take the same way out as the usage failures
        // found later in card_name.
        if (auto* error = std::get_if<sim::PxbsimUsageError>(&parsed))
            throw Failure{error->message, true};
        run(std::get<PxbsimCommand>(parsed), guard.restore);
        // Printed text may still sit in a buffer, so a full disk can show up only now; a command
        // that did its work but lost its output also ends with 2.
        return standard_output_written("pxbsim") ? 0 : 2;
    } catch (const Failure& f) {
        if (f.usage)
            print_usage_error("pxbsim", f.message);
        else
            std::fprintf(stderr, "pxbsim: %s\n", f.message.c_str());
    } catch (const sim::CardError& e) {
        std::fprintf(stderr, "pxbsim: %s\n", e.what());
    } catch (const sim::PanelError& e) {
        std::fprintf(stderr, "pxbsim: %s\n", e.what());
    }
    // Every catch above ends here, so each reported failure gives the same status.
    return 2;
}
