// SPDX-License-Identifier: MIT
#include "faults.h"

#include "number_text.h"
#include "value_text.h"

#include <optional>

namespace sim {

namespace {

// Turns typed words into a Fault, a Fault back into text, JSON or a sentence, and a list of faults
// into the bit masks that a bus access applies. parse_fault refuses bad input with a message
// instead of throwing, and what it accepts also passes valid_fault, which segment_faults uses to
// drop bad words read from shared memory. effects_of does the merging once, when the list is
// stored, so that input_word has only a few mask operations to do on a read. Nothing here keeps
// state between calls.
struct KindName {
    FaultKind kind;
    std::string_view name;
    std::string_view usage;  // what follows the name
    // The exact number of words after the name; parse_fault checks it before it indexes words[1]
    // and words[2].
    std::size_t values;
};

// A new kind needs a row here, a case in the switches below, and its name in the two messages of
// parse_fault that list the kinds.
constexpr KindName KINDS[] = {
    {FaultKind::di_stuck, "di-stuck", "BIT 0|1 (BIT 0-15)", 2},
    {FaultKind::do_stuck, "do-stuck", "BIT 0|1 (BIT 0-15)", 2},
    {FaultKind::di_short, "di-short", "BIT BIT (two different bits 0-15)", 2},
    {FaultKind::da_dead, "da-dead", "CH (0-5)", 1},
    {FaultKind::absent, "absent", "nothing more", 0},
};

// Null for a kind without a row, which a Fault unpacked from an arbitrary byte can have; the
// callers then print "?".
const KindName* kind_entry(FaultKind kind)
{
    for (const KindName& k : KINDS)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

// The limit is inclusive and must stay at or below 255, or the cast would cut the value.
std::optional<uint8_t> small_number(const std::string& text, uint32_t limit)
{
    auto value = parse_number(text);
    if (!value || *value > limit)
        return std::nullopt;
    return static_cast<uint8_t>(*value);
}

}  // namespace

std::variant<Fault, std::string> parse_fault(std::span<const std::string> words)
{
    if (words.empty())
        return std::string("fault add needs a fault: di-stuck, do-stuck, di-short, da-dead or absent");
    const KindName* entry = nullptr;
    for (const KindName& k : KINDS)
        if (k.name == words[0])
            entry = &k;
    if (!entry)
        return "unknown fault " + quoted_value(words[0]) +
               ": di-stuck, do-stuck, di-short, da-dead or absent";
    std::string usage = std::string(entry->name) + " takes " + std::string(entry->usage);
    // words[0] is the name itself, so "di-stuck 3 1" has three words and two values.
    if (words.size() - 1 != entry->values)
        return usage;

    // Both numbers start at 0 because valid_fault requires 0 in those a kind does not use.
    Fault fault{entry->kind, 0, 0};
    switch (entry->kind) {
    case FaultKind::di_stuck:
    case FaultKind::do_stuck: {
        auto bit = small_number(words[1], 15);
        // The level is compared as text, so only the exact words "0" and "1" pass.
        if (!bit || (words[2] != "0" && words[2] != "1"))
            return usage + ", not " + quoted_value(words[1] + " " + words[2]);
        fault.first = *bit;
        fault.second = words[2] == "1";
        break;
    }
    case FaultKind::di_short: {
        auto a = small_number(words[1], 15);
        auto b = small_number(words[2], 15);
        if (!a || !b || *a == *b)
            return usage + ", not " + quoted_value(words[1] + " " + words[2]);
        // Sorted, so that "di-short 7 3" and "di-short 3 7" give equal Faults and keep the first <
        // second that valid_fault demands.
        fault.first = std::min(*a, *b);
        fault.second = std::max(*a, *b);
        break;
    }
    case FaultKind::da_dead: {
        auto channel = small_number(words[1], 5);
        if (!channel)
            return usage + ", not " + quoted_value(words[1]);
        fault.first = *channel;
        break;
    }
    case FaultKind::absent:
        break;
    }
    return fault;
}

bool valid_fault(const Fault& f)
{
    switch (f.kind) {
    case FaultKind::di_stuck:
    case FaultKind::do_stuck:
        return f.first <= 15 && f.second <= 1;
    case FaultKind::di_short:
        return f.first < f.second && f.second <= 15;
    case FaultKind::da_dead:
        return f.first <= 5 && f.second == 0;
    case FaultKind::absent:
        return f.first == 0 && f.second == 0;
    }
    // Reached for a kind byte outside the enum; the switch has no default, so such a value falls
    // through to here.
    return false;
}

std::string fault_text(const Fault& f)
{
    const KindName* entry = kind_entry(f.kind);
    std::string text(entry ? entry->name : "?");
    if (f.kind == FaultKind::absent)
        return text;
    // Appended piece by piece, not `" " + number`: GCC 12 at -O3 sees an
    // overlap that cannot be in that insert (-Wrestrict, GCC bug 105329).
    text += ' ';
    text += std::to_string(f.first);
    // A dead channel has no second number, so its text is "da-dead 2", which parse_fault accepts
    // again.
    if (f.kind != FaultKind::da_dead) {
        text += ' ';
        text += std::to_string(f.second);
    }
    return text;
}

std::string fault_json(const Fault& f)
{
    const KindName* entry = kind_entry(f.kind);
    std::string json = "{\"kind\":\"" + std::string(entry ? entry->name : "?") + "\"";
    switch (f.kind) {
    case FaultKind::di_stuck:
    case FaultKind::do_stuck:
        json += ",\"bit\":" + std::to_string(f.first) + ",\"value\":" + std::to_string(f.second);
        break;
    case FaultKind::di_short:
        json += ",\"bits\":[" + std::to_string(f.first) + "," + std::to_string(f.second) + "]";
        break;
    case FaultKind::da_dead:
        json += ",\"channel\":" + std::to_string(f.first);
        break;
    case FaultKind::absent:
        break;
    }
    return json + "}";
}

std::string fault_description(const Fault& f)
{
    std::string first = std::to_string(f.first);
    switch (f.kind) {
    case FaultKind::di_stuck:
        return "input bit " + first + " stuck at " + std::to_string(f.second);
    case FaultKind::do_stuck:
        return "output bit " + first + " stuck at " + std::to_string(f.second);
    case FaultKind::di_short:
        return "input bits " + first + " and " + std::to_string(f.second) + " shorted (both read the AND)";
    case FaultKind::da_dead:
        return "D/A CH.0" + first + " dead (holds its code)";
    case FaultKind::absent:
        return "no card answers (every port reads 0xFF)";
    }
    return "?";
}

uint16_t FaultEffects::input_word(uint16_t lines) const
{
    // Shorted lines: a line driven low pulls the other low with it (wired AND).
    for (uint16_t group : di_shorts)
        if (group && (lines & group) != group)
            lines = static_cast<uint16_t>(lines & ~group);
    // A stuck input buffer reads the same whatever its line carries.
    return static_cast<uint16_t>((lines & ~di_stuck_low) | di_stuck_high);
}

FaultEffects effects_of(std::span<const Fault> faults)
{
    FaultEffects e;
    std::array<uint16_t, 16> joined{};  // bit n: the lines shorted with line n
    for (unsigned n = 0; n < 16; ++n)
        joined[n] = static_cast<uint16_t>(1u << n);
    for (const Fault& f : faults) {
        // The & 15 keeps the shift and the array indexes below within 16 lines, even for a Fault
        // that was not checked.
        auto mask = static_cast<uint16_t>(1u << (f.first & 15));
        switch (f.kind) {
        case FaultKind::di_stuck:
            (f.second ? e.di_stuck_high : e.di_stuck_low) |= mask;
            break;
        case FaultKind::do_stuck:
            (f.second ? e.do_stuck_high : e.do_stuck_low) |= mask;
            break;
        case FaultKind::di_short: {
            uint16_t group = joined[f.first & 15] | joined[f.second & 15];
            for (unsigned n = 0; n < 16; ++n)
                if (group & (1u << n))
                    joined[n] = group;
            break;
        }
        case FaultKind::da_dead:
            e.da_dead = static_cast<uint8_t>(e.da_dead | (1u << (f.first % 6)));
            break;
        case FaultKind::absent:
            e.absent = true;
            break;
        }
    }
    std::size_t groups = 0;
    for (unsigned n = 0; n < 16; ++n) {
        // The first test drops lines shorted with nothing, as their mask has a single bit. The
        // second isolates the lowest set bit: 0x000E gives 0x0002, so that group is stored at n =
        // 1 and passed over at 2 and 3.
        uint16_t group = joined[n];
        // Each group once, at its lowest bit; at most eight groups of two.
        if ((group & (group - 1)) != 0 && (group & -group) == (1u << n) && groups < e.di_shorts.size())
            e.di_shorts[groups++] = group;
    }
    return e;
}

}  // namespace sim
