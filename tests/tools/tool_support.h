// SPDX-License-Identifier: MIT
// pxbio, pxbtest and pxbsim run as child processes on a simulated card of
// the test's own, and the card's bus log and state as pxbsim reports them.
#pragma once

#include "card_test_support.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tools_test {

using card_test::ProgramRun;

// The program with PXB7342_CARD=sim:CARD.
ProgramRun run_on(const std::string& card, std::vector<std::string> argv);
// pxbsim --card CARD ARGS...; fails the test unless it exits 0.
std::string pxbsim(const std::string& card, const std::vector<std::string>& args);

struct Access {
    char dir;
    unsigned port;
    unsigned value;
    bool operator==(const Access&) const = default;
};
void PrintTo(const Access& a, std::ostream* out);

// Every port access logged on the card, oldest first.
std::vector<Access> bus_log(const std::string& card);
// `pxbsim show --json`.
nlohmann::json card_state(const std::string& card);

}  // namespace tools_test
