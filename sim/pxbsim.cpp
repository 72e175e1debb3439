// pxbsim: looks at and sets the user's simulated PXB-7342 cards from outside,
// as the switches, jumpers and plugs around a real card would.

#include "card_selection.h"
#include "number_text.h"
#include "sim_card.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Parses one command line, picks a simulated card, then prints its state, prints or follows its
// bus log, or changes its settings. Control runs from main through parse_command_line, which fills
// a Command and refuses options or argument counts that do not fit, to run, which resolves the
// card name and checks any value before it opens the card. run relies on those earlier checks when
// it indexes the arguments and when it treats its last branch as log. Bad input travels as
// UsageError and card failures as sim::CardError; main turns both into exit status 2.
const char SYNOPSIS[] = R"(usage: pxbsim [--card NAME] show [--json]
       pxbsim [--card NAME] log [--json] [-n N] [--follow]
       pxbsim [--card NAME] set-di WORD
       pxbsim [--card NAME] wiring loopback|switches
       pxbsim [--card NAME] base ADDR
       pxbsim [--card NAME] reset
       pxbsim --help
)";

// The text opens with a line break, so --help, which prints SYNOPSIS and then this, shows a blank
// line between them. A usage error prints SYNOPSIS alone.
const char DETAILS[] = R"(
Looks at and sets a simulated PXB-7342 card of this user. The card is NAME,
else the one PXB7342_CARD=sim:NAME names, else "default". A card that does
not exist yet is made in its power-on state, just as a program's first port
access would make it; it lives in /dev/shm/pxb7342-UID-NAME until the machine
restarts (delete that file to remove a card).

Commands:
  show [--json]     the base address, the six D/A codes and their voltages
                    (code x 5 V / 4095), the output word, the input word and
                    the wiring; --json prints one object:
                    {"card":"default","base":704,"da":[...],"do":N,"di":N,"wiring":"loopback"}
  log [--json] [-n N] [--follow]
                    the bus log, every port access of every program on this
                    card, oldest first: "SEQ R|W PORT VALUE" lines, or with
                    --json an array of {"seq":S,"dir":"W","port":P,"value":V}.
                    All entries held (the last 4096), or the last N with -n.
                    --follow then prints new accesses as they come, until
                    interrupted (the last 10 first unless -n says otherwise;
                    with --json one object a line)
  set-di WORD       the input switches set to WORD (0-0xFFFF), the wiring to
                    switches
  wiring loopback|switches
                    loopback: the inputs read the output word, as with a
                    loopback plug; switches: they read the word of set-di
  base ADDR         SW1: the card answers the ports ADDR to ADDR+15 (a
                    multiple of 0x10 from 0x200 to 0x3F0); the programs of
                    the kit expect 0x2C0
  reset             power cycle: outputs and inputs 0, log empty, base
                    0x2C0, loopback; it also makes a damaged card anew

Numbers are decimal or hexadecimal with 0x. Exit status 0 on success, 2 for
a bad command line or a card that cannot be opened.
)";

constexpr std::size_t FOLLOW_START = 10;
// Also sets how long an unwritten access is waited for, since print_log counts looks at the log,
// not time.
constexpr auto FOLLOW_POLL = std::chrono::milliseconds(20);

struct UsageError {
    std::string message;
};

struct Command {
    std::string name;
    // The values after the command name; once parse_command_line returns there is one or none, as
    // the command's shape asks.
    std::vector<std::string> arguments;
    // Unset without --card; the environment then decides.
    std::optional<std::string> card;
    bool json = false;
    bool follow = false;
    // Set whenever -n was given. -n 0 is a set count too, so the code tests for presence, not for
    // a nonzero value.
    std::optional<std::size_t> count;
};

// One pass collects options and words in any order, and only then is the combination checked: in
// "--json show" the command is not yet known when the option is read. A repeated option keeps its
// last value.
Command parse_command_line(int argc, char** argv)
{
    Command command;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Moves the loop's own index onto the value, so that the next ++i passes it. For "-n 5
        // log", i goes from 0 to 1 here and the loop goes on at 2. The next word is taken even if
        // it starts with a dash.
        auto value_of = [&](std::string_view option) -> std::string {
            if (i + 1 >= args.size())
                throw UsageError{std::string(option) + " needs a value"};
            return std::string(args[++i]);
        };
        if (arg == "--card") {
            command.card = value_of(arg);
        } else if (arg.starts_with("--card=")) {
            // 7 is the length of "--card=". An empty rest still sets the card, so it meets the
            // name check below instead of falling back on the environment.
            command.card = std::string(arg.substr(7));
        } else if (arg == "--json") {
            command.json = true;
        } else if (arg == "--follow") {
            command.follow = true;
        } else if (arg == "-n") {
            std::string text = value_of(arg);
            auto count = sim::parse_number(text);
            if (!count)
                throw UsageError{"-n needs a count, not \"" + text + "\""};
            command.count = *count;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            // A negative number ends here as well: "set-di -5" is reported as an unknown option. A
            // lone "-" is taken as a word.
            throw UsageError{"unknown option " + std::string(arg)};
        } else if (command.name.empty()) {
            command.name = std::string(arg);
        } else {
            command.arguments.emplace_back(arg);
        }
    }
    if (command.name.empty())
        throw UsageError{"no command given"};
    if (command.card && !sim::valid_card_name(*command.card))
        throw UsageError{"invalid card name \"" + *command.card +
                         "\": use 1-48 letters, digits, '.', '_' or '-', not starting with '.' or '-'"};

    // What one command accepts; log_options stands for -n and --follow together.
    struct Shape {
        std::string_view name;
        std::size_t arguments;
        bool json;
        bool log_options;
    };
    static constexpr Shape SHAPES[] = {
        {"show", 0, true, false},   {"log", 0, true, true},   {"set-di", 1, false, false},
        {"wiring", 1, false, false}, {"base", 1, false, false}, {"reset", 0, false, false},
    };
    // The first matching name decides and returns, so the throw after the loop is reached for
    // unknown names only.
    for (const Shape& shape : SHAPES) {
        if (shape.name != command.name)
            continue;
        if (command.arguments.size() != shape.arguments)
            throw UsageError{command.name + (shape.arguments ? " takes one value" : " takes no value")};
        if (command.json && !shape.json)
            throw UsageError{"--json goes with show and log only"};
        if ((command.follow || command.count) && !shape.log_options)
            throw UsageError{"-n and --follow go with log only"};
        return command;
    }
    throw UsageError{"unknown command \"" + command.name + "\""};
}

std::string card_name(const Command& command)
{
    // Comes before the environment is read, so a malformed PXB7342_CARD does not matter when
    // --card is given.
    if (command.card)
        return *command.card;
    CardSelection selection;
    try {
        selection = card_selection_from_environment();
    } catch (const std::invalid_argument& e) {
        // main does not catch std::invalid_argument; without this change of type the program would
        // terminate instead of exiting with status 2.
        throw UsageError{e.what()};
    }
    if (selection.kind == CardSelection::Kind::hw)
        throw UsageError{"PXB7342_CARD names the real card; pxbsim works on simulated cards (--card NAME)"};
    return selection.sim_card;
}

void print_show(const sim::Card& card, bool json)
{
    sim::CardState s = card.state();
    std::string_view wiring = sim::wiring_name(s.wiring);
    if (json) {
        // The wiring name is a string_view, which need not end in a null byte, so its length is
        // passed along for %.*s.
        std::printf("{\"card\":\"%s\",\"base\":%u,\"da\":[%u,%u,%u,%u,%u,%u],\"do\":%u,\"di\":%u,\"wiring\":\"%.*s\"}\n",
                    card.name().c_str(), s.base, s.da[0], s.da[1], s.da[2], s.da[3], s.da[4], s.da[5],
                    s.output_word, s.input_word, static_cast<int>(wiring.size()), wiring.data());
        return;
    }
    std::printf("Simulated PXB-7342 \"%s\" at ports 0x%03X-0x%03X (SW1), wiring %.*s\n", card.name().c_str(),
                s.base, s.base + 15u, static_cast<int>(wiring.size()), wiring.data());
    // Full scale is code 4095: code 0 shows 0.000 V, 2048 shows 2.501 V and 4095 shows 5.000 V.
    for (std::size_t n = 0; n < s.da.size(); ++n)
        std::printf("  D/A CH.%02zu  code %4u  %5.3f V\n", n, s.da[n], s.da[n] * 5.0 / 4095.0);
    std::printf("  digital output  0x%04X\n", s.output_word);
    std::printf("  digital input   0x%04X", s.input_word);
    if (s.wiring == sim::Wiring::loopback)
        std::printf("  (the output word through the loopback plug)\n");
    else
        std::printf("  (the switches)\n");
}

// The JSON form ends without a line break, because the caller puts a comma or a line break around
// it; the text form ends its own line.
void print_entry(const sim::LogEntry& e, bool json)
{
    if (json)
        std::printf("{\"seq\":%llu,\"dir\":\"%c\",\"port\":%u,\"value\":%u}",
                    static_cast<unsigned long long>(e.seq), e.write ? 'W' : 'R', e.port, e.value);
    else
        std::printf("%llu %c 0x%03X 0x%02X\n", static_cast<unsigned long long>(e.seq), e.write ? 'W' : 'R',
                    e.port, e.value);
}

void print_log(const sim::Card& card, const Command& command)
{
    if (!command.follow) {
        // Sequence numbers start at 1, so without -n the slice is asked for from the very
        // beginning.
        sim::LogSlice slice = command.count ? card.log_tail(*command.count) : card.log_from(1);
        if (command.json)
            std::fputc('[', stdout);
        // The comma goes before every entry but the first, so an empty log still gives a valid
        // "[]".
        for (std::size_t i = 0; i < slice.entries.size(); ++i) {
            if (command.json && i > 0)
                std::fputc(',', stdout);
            print_entry(slice.entries[i], command.json);
        }
        if (command.json)
            std::fputs("]\n", stdout);
        return;
    }

    // Flushes after each batch: into a pipe stdout is buffered in full, and the lines would
    // otherwise sit there while the loop sleeps.
    auto print_lines = [&](const std::vector<sim::LogEntry>& entries) {
        for (const auto& entry : entries) {
            print_entry(entry, command.json);
            if (command.json)
                std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    };
    sim::LogSlice slice = card.log_tail(command.count.value_or(FOLLOW_START));
    print_lines(slice.entries);
    uint32_t epoch = slice.epoch;
    uint64_t next = slice.next_seq;
    // The sequence number found unwritten at the last look, or 0 when none is being waited for; 0
    // cannot clash, as numbering starts at 1.
    uint64_t waited_at = 0;
    for (;;) {
        std::this_thread::sleep_for(FOLLOW_POLL);
        slice = card.log_from(next);
        if (slice.epoch != epoch) {  // power-cycled: the sequence started again
            // The slice just read was asked for by the old numbering. With next at 501 and three
            // accesses since the power cycle, it would miss all three, hence the second read from
            // 1.
            epoch = slice.epoch;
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
        // With next at 7 and the newest at 9 but nothing readable, the first look only notes 7; if
        // the second finds the same, next moves to 8.
        if (waiting && waited_at == next)
            ++next;
        waited_at = waiting ? next : 0;
    }
}

// The limit is checked on the full number before it is narrowed. Otherwise 0x102C0 would be cut to
// 0x2C0 and pass as a good base address.
uint16_t word_argument(const std::string& text, uint32_t limit, const char* what)
{
    auto value = sim::parse_number(text);
    if (!value || *value > limit)
        throw UsageError{std::string(what) + ", not \"" + text + "\""};
    return static_cast<uint16_t>(*value);
}

int run(const Command& command)
{
    // Resolved first for every command, so a bad card selection is reported before a bad value.
    std::string name = card_name(command);
    // Values are checked before the card is touched.
    if (command.name == "set-di") {
        uint16_t word = word_argument(command.arguments[0], 0xFFFF, "set-di needs a word 0-0xFFFF");
        sim::Card::open(name).set_switches(word);
    } else if (command.name == "wiring") {
        const std::string& wiring = command.arguments[0];
        if (wiring != "loopback" && wiring != "switches")
            throw UsageError{"wiring is loopback or switches, not \"" + wiring + "\""};
        sim::Card::open(name).set_wiring(wiring == "loopback" ? sim::Wiring::loopback : sim::Wiring::switches);
    } else if (command.name == "base") {
        uint16_t base = word_argument(command.arguments[0], 0xFFFF, "base needs an address");
        if (!sim::valid_base(base))
            throw UsageError{"base needs a multiple of 0x10 from 0x200 to 0x3F0, not \"" + command.arguments[0] +
                             "\""};
        sim::Card::open(name).set_base(base);
    } else if (command.name == "reset") {
        // Does not open the card first, since reset must also work on a damaged one.
        sim::Card::reset(name);
    } else if (command.name == "show") {
        print_show(sim::Card::open(name), command.json);
    } else {
        // Only log is left here. With --follow the call does not return normally, and the
        // temporary card lives as long as the call.
        print_log(sim::Card::open(name), command);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Looks for help before any parsing, so it wins over errors elsewhere on the line, and even
    // where it stands as the value of an option.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(SYNOPSIS, stdout);
            std::fputs(DETAILS, stdout);
            return 0;
        }
    }
    try {
        return run(parse_command_line(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pxbsim: %s\n%s", e.message.c_str(), SYNOPSIS);
        return 2;
    } catch (const sim::CardError& e) {
        std::fprintf(stderr, "pxbsim: %s\n", e.what());
        return 2;
    }
}
