// SPDX-License-Identifier: MIT
#include "card_handover.h"

#include "host.h"
#include "tool_main.h"

#include <cstdio>

// Passes the card choice to the host, then opens it and reports a card newly made. The choice must
// reach the host before its first open, since the host ignores a selection once it has started.
ChosenCard card_of_command_line(const std::optional<std::string>& card_option, bool existing_only)
{
    ChosenCard chosen = card_named_on_command_line(card_option);
    chosen.selection.existing_only = existing_only;
    host_use_card(chosen.selection);
    return chosen;
}

bool open_card_saying_if_made(const char* program, const ChosenCard& card)
{
    host_open_card();
    if (!host_card_made())
        return false;
    std::fprintf(stderr, "%s: simulated card \"%s\" did not exist: made it in its power-on state\n", program,
                 card.selection.sim_card.c_str());
    return true;
}
