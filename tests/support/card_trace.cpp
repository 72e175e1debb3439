// SPDX-License-Identifier: MIT
#include "card_trace.h"

#include <cstdio>

#include "sim_card.h"

namespace pxb::test {

namespace {

std::string access_text(const sim::LogEntry& entry)
{
    // A line such as "W 0x2CA 0x0F" has 12 characters, so 32 bytes hold it with its closing null,
    // and snprintf would cut a longer one short.
    char line[32];
    std::snprintf(line, sizeof line, "%c 0x%03X 0x%02X", entry.write ? 'W' : 'R', entry.port, entry.value);
    return line;
}

// A write passes the filter in both modes, a read only when writes_only is false. The lines keep
// the order of the log, so callers can compare whole sequences.
std::vector<std::string> logged_accesses(const std::string& card, bool writes_only)
{
    std::vector<std::string> trace;
    for (const sim::LogEntry& entry : sim::Card::open(card).log_from(1).entries)
        if (entry.write || !writes_only)
            trace.push_back(access_text(entry));
    return trace;
}

}  // namespace

std::vector<std::string> bus_trace(const std::string& card)
{
    return logged_accesses(card, false);
}

std::vector<std::string> bus_writes(const std::string& card)
{
    return logged_accesses(card, true);
}

std::array<uint16_t, 6> da_codes(const std::string& card)
{
    return sim::Card::open(card).state().da;
}

uint16_t output_word(const std::string& card)
{
    return sim::Card::open(card).state().output_word;
}

void set_input_switches(const std::string& card, uint16_t word)
{
    sim::Card::open(card).set_switches(word);
}

void power_cycle(const std::string& card)
{
    sim::Card::open(card).power_cycle();
}

// Builds the lines in the format of access_text, so the result can be compared directly with
// bus_writes. Each channel takes two ports, the high byte at the even one and then the low byte at
// the odd one: code 0x0FFF on channel 5 gives "W 0x2CA 0x0F" and "W 0x2CB 0xFF".
std::vector<std::string> all_channels_writes(uint16_t code)
{
    std::vector<std::string> writes;
    for (int channel = 0; channel < 6; ++channel) {
        char line[32];
        std::snprintf(line, sizeof line, "W 0x%03X 0x%02X", 0x2C0 + 2 * channel, code >> 8);
        writes.push_back(line);
        std::snprintf(line, sizeof line, "W 0x%03X 0x%02X", 0x2C1 + 2 * channel, code & 0xFF);
        writes.push_back(line);
    }
    return writes;
}

}  // namespace pxb::test
