// SPDX-License-Identifier: MIT
// pxbsim panel: a live view of one simulated card in a terminal of its own,
// beside the programs that drive the card.
#pragma once

#include "signal_guard.h"
#include "sim_card.h"

#include <stdexcept>

namespace sim {

// A terminal the panel cannot use; what() is one line.
class PanelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows the card until q, Esc or Ctrl-C. The terminal is given back before
// anything is thrown: PanelError, or CardError when the card is lost under
// the panel. A signal that ends the process gives it back through `guard`,
// whose handlers the caller has installed.
void run_panel(Card& card, CrashRestore& guard);

}  // namespace sim
