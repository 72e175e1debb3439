// SPDX-License-Identifier: MIT
#include "pxbsim_command.h"

#include "options.h"

#include "card_facts.h"
#include "card_selection.h"
#include "number_text.h"

#include <cstdint>
#include <vector>

namespace sim {

namespace {

using Action = PxbsimCommand::Action;

// Describes one row of the command table: how many values may follow the command words, whether
// --json is accepted, and whether -n, --follow and --vcd are, which share one flag.
struct Shape {
    std::string_view words;  // the command, one or two words
    Action action;
    std::size_t min_values;
    std::size_t max_values;
    bool json;
    bool log_options;
};

// parse picks its wrong-count message from these limits, so a row with a new pair, such as 1 to 3,
// needs wording of its own there.
constexpr Shape SHAPES[] = {
    {"show", Action::show, 0, 0, true, false},
    {"log", Action::log, 0, 0, true, true},
    {"set-di", Action::set_di, 1, 1, false, false},
    {"wiring", Action::wiring, 1, 1, false, false},
    {"base", Action::base, 1, 1, false, false},
    {"jumper", Action::jumper, 2, 2, false, false},
    {"reset", Action::reset, 0, 0, false, false},
    {"fault add", Action::fault_add, 0, SIZE_MAX, false, false},  // parse_fault checks
    {"fault clear", Action::fault_clear, 0, 1, false, false},
    {"fault list", Action::fault_list, 0, 0, true, false},
    {"list", Action::list, 0, 0, true, false},
    {"remove", Action::remove, 1, 1, false, false},
    {"panel", Action::panel, 0, 0, false, false},
};

// parse tells options apart by these long names; an option added here without a branch there would
// fall through and be taken as a command word.
constexpr OptionSpec OPTIONS[] = {
    {"card", 'c', true}, {"json", 'j', false}, {"follow", 'f', false}, {"count", 'n', true}, {"vcd", 0, true},
};

// Carries a one-line refusal out of any depth of the parser; parse_pxbsim_command catches it and
// turns it into a PxbsimUsageError.
struct Fail {
    std::string message;
};

void check_card_name(const std::string& name)
{
    if (!valid_card_name(name))
        throw Fail{"invalid card name " + quoted_value(name) + ": " + card_name_refusal(name)};
}

// The limit must not exceed 0xFFFF, or the cast would drop high bits. The text in what opens the
// refusal, and the rejected value is appended to it.
uint16_t word_value(const std::string& text, uint32_t limit, const std::string& what)
{
    auto value = parse_number(text);
    if (!value || *value > limit)
        throw Fail{what + ", not " + quoted_value(text)};
    return static_cast<uint16_t>(*value);
}

// Relies on parse having checked the number of values against the table, which is why values[0]
// and values[1] are indexed without a test here.
void read_values(PxbsimCommand& command, const std::vector<std::string>& values)
{
    switch (command.action) {
    case Action::set_di:
        command.value = word_value(values[0], 0xFFFF, "set-di needs a word 0-0xFFFF");
        break;
    case Action::wiring:
        if (values[0] != "loopback" && values[0] != "switches")
            throw Fail{"wiring is loopback or switches, not " + quoted_value(values[0])};
        command.wiring = values[0] == "loopback" ? Wiring::loopback : Wiring::switches;
        break;
    case Action::base: {
        const std::string what = "base needs a multiple of 0x10 from 0x200 to 0x3F0";
        // Two checks share one message. The limit keeps the cast exact: without it 0x102C0 would
        // shrink to 0x02C0 and pass as a base. valid_base then refuses what fits in 16 bits but is
        // no switch setting, such as 0x2C5.
        command.value = word_value(values[0], 0xFFFF, what);
        if (!valid_base(command.value))
            throw Fail{what + ", not " + quoted_value(values[0])};
        break;
    }
    case Action::jumper:
        // For all, channel keeps its default of -1.
        if (values[0] != "all")
            command.channel = word_value(values[0], 5, "jumper needs a D/A channel 0-5 or all");
        if (!card_facts::parse_da_range(values[1].data(), values[1].size(), &command.range))
            throw Fail{"a jumper is set to uni, bi or current, not " + quoted_value(values[1])};
        break;
    case Action::fault_add: {
        auto parsed = parse_fault(values);
        if (auto* why = std::get_if<std::string>(&parsed))
            throw Fail{*why};
        command.fault = std::get<Fault>(parsed);
        break;
    }
    case Action::fault_clear:
        // No value and all both leave fault_number empty, which stands for every fault; 0 is
        // refused rather than taken to mean that.
        if (!values.empty() && values[0] != "all") {
            auto number = parse_number(values[0]);
            if (!number || *number == 0)
                throw Fail{"fault clear takes a fault's number (as fault list shows it) or all, not " +
                           quoted_value(values[0])};
            command.fault_number = *number;
        }
        break;
    case Action::remove:
        check_card_name(values[0]);
        command.name = values[0];
        break;
    default:
        break;
    }
}

// Gathers options and words first, then finds the command's row, and only then checks value count,
// options and values, since those depend on the command. The first refusal ends the parse.
PxbsimCommand parse(std::span<const std::string_view> args)
{
    PxbsimCommand command;
    std::vector<std::string> words;
    OptionReader reader(args, OPTIONS);
    for (;;) {
        std::optional<ReadOption> read;
        try {
            read = reader.next();
        } catch (const OptionError& e) {
            throw Fail{e.message};
        }
        if (!read)
            break;
        const std::string_view name = read->name();
        if (name == "card") {
            command.card = read->value;
        } else if (name == "json") {
            command.json = true;
        } else if (name == "follow") {
            command.follow = true;
        } else if (name == "vcd") {
            if (read->value.empty())
                throw Fail{"--vcd needs a file name"};
            command.vcd = read->value;
        } else if (name == "count") {
            // A count of 0 is accepted and stays distinct from no count, because the field is
            // optional.
            auto count = parse_number(read->value);
            if (!count)
                throw Fail{read->spelled + " needs a count, not " + quoted_value(read->value)};
            command.count = *count;
        } else {
            words.push_back(read->value);
        }
    }
    if (words.empty())
        throw Fail{"no command given"};
    // Checked before the command is looked up, so a bad card name is reported ahead of an unknown
    // command.
    if (command.card)
        check_card_name(*command.card);

    for (const Shape& shape : SHAPES) {
        std::string_view name = shape.words;
        std::size_t space = name.find(' ');
        std::size_t taken = 1;
        if (space == std::string_view::npos) {
            if (words[0] != name)
                continue;
        } else {
            // The size test must come before words[1] is read. For "fault clear 3" both words
            // match, taken becomes 2 and the values are just "3"; a lone "fault" matches no row.
            if (words[0] != name.substr(0, space) || words.size() < 2 || words[1] != name.substr(space + 1))
                continue;
            taken = 2;
        }
        std::vector<std::string> values(words.begin() + static_cast<std::ptrdiff_t>(taken), words.end());
        std::string command_name(name);
        if (values.size() < shape.min_values || values.size() > shape.max_values) {
            // The maximum of 0 is tested first because such rows also have a minimum of 0: "show
            // 5" takes no value, while "fault clear 1 2" takes at most one.
            if (shape.max_values == 0)
                throw Fail{command_name + " takes no value"};
            else if (shape.min_values == 2)
                throw Fail{command_name + " takes two values"};
            else if (shape.min_values == 0)
                throw Fail{command_name + " takes at most one value"};
            else
                throw Fail{command_name + " takes one value"};
        }
        if (command.json && !shape.json)
            throw Fail{"--json goes with show, log, fault list and list only"};
        // Tests whether a count was given, not its size, so "show -n 0" is refused too.
        if ((command.follow || command.count || command.vcd) && !shape.log_options)
            throw Fail{"-n, --follow and --vcd go with log only"};
        if (command.vcd && (command.follow || command.json))
            throw Fail{"--vcd goes without --follow and --json"};
        command.action = shape.action;
        read_values(command, values);
        return command;
    }
    // Reached only when no row matched, so here fault stands alone or before an unknown second
    // word.
    if (words[0] == "fault")
        throw Fail{words.size() < 2
                       ? "fault needs add, clear or list"
                       : "unknown fault command " + quoted_value(words[1]) + ": add, clear or list"};
    throw Fail{"unknown command " + quoted_value(words[0])};
}

}  // namespace

std::variant<PxbsimCommand, PxbsimUsageError> parse_pxbsim_command(std::span<const std::string_view> args)
{
    // -h/--help and -V/--version win over everything else before "--".
    if (const std::optional<Answer> answer = help_or_version(args)) {
        // The other fields keep their defaults and parse never runs, so a mistake elsewhere on the
        // line goes unreported.
        PxbsimCommand command;
        command.action = *answer == Answer::version ? Action::version : Action::help;
        return command;
    }
    try {
        return parse(args);
    } catch (const Fail& fail) {
        return PxbsimUsageError{fail.message};
    }
}

}  // namespace sim
