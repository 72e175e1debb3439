// SPDX-License-Identifier: MIT
// pxbsim's command line, read into a record before anything is touched: a
// function of the arguments alone (no environment, no card, no output), so
// that every value is checked first and the parser can be fuzzed.
#pragma once

#include "faults.h"
#include "sim_card.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sim {

struct PxbsimCommand {
    enum class Action {
        help,
        version,
        show,
        log,
        set_di,
        wiring,
        base,
        jumper,
        reset,
        fault_add,
        fault_clear,
        fault_list,
        list,
        remove,
        panel,
    };
    Action action = Action::help;
    std::optional<std::string> card;  // --card NAME
    bool json = false;
    bool follow = false;
    std::optional<std::size_t> count;  // log -n N
    std::optional<std::string> vcd;    // log --vcd FILE
    uint16_t value = 0;                // set-di's word, base's address
    Wiring wiring = Wiring::loopback;
    int channel = -1;  // jumper's channel 0-5; -1: all
    card_facts::DaRange range = card_facts::DA_UNIPOLAR;
    Fault fault;
    std::optional<std::size_t> fault_number;  // fault clear N; none: all
    std::string name;                         // remove NAME
};

// What is wrong with a command line, one line without the program's name.
struct PxbsimUsageError {
    std::string message;
};

// The arguments after the program's name.
std::variant<PxbsimCommand, PxbsimUsageError> parse_pxbsim_command(std::span<const std::string_view> args);

}  // namespace sim
