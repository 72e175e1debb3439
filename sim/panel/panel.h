// SPDX-License-Identifier: MIT
// pxbsim panel: a live view of one simulated card in a terminal of its own,
// beside the programs that drive the card.
#pragma once

#include "sim_card.h"

#include <stdexcept>

namespace sim {

// A terminal the panel cannot use; what() is one line.
class PanelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Shows the card until q, Esc or Ctrl-C (or SIGINT, SIGTERM, SIGHUP). The
// terminal is given back before anything is thrown: PanelError, or CardError
// when the card is lost under the panel.
void run_panel(Card& card);

// For a crash while the panel runs: gives the terminal back as it was found
// (modes, cursor, the normal screen). Async-signal-safe; does nothing when
// no panel runs.
void restore_terminal_after_crash();

}  // namespace sim
