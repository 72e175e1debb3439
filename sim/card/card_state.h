// SPDX-License-Identifier: MIT
// A simulated card's state as a value: what pxbsim shows of it, and what a
// tool that is shown a simulated card through the card layer
// (card_choice/simulated_side.h) gets. Plain data; it reaches no card.
#pragma once

#include "card_facts.h"
#include "da_range.h"
#include "faults.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sim {

enum class Wiring : uint8_t { loopback = 0, switches = 1 };

inline std::string_view wiring_name(Wiring wiring)
{
    return wiring == Wiring::switches ? "switches" : "loopback";
}

struct CardState {
    uint16_t base = card_facts::DEFAULT_BASE;
    std::array<uint16_t, 6> da{};
    uint16_t output_word = 0;   // what the output lines carry (stuck bits too)
    uint16_t output_latch = 0;  // what the programs wrote to the output ports
    uint16_t input_word = 0;    // what a program reads from the input ports now
    Wiring wiring = Wiring::loopback;
    uint16_t switches = 0;
    std::vector<Fault> faults;  // in the order added
    // The channels' jumpers: what a meter on each output reads.
    std::array<card_facts::DaRange, 6> da_ranges{};
    bool operator==(const CardState&) const = default;
};

}  // namespace sim
