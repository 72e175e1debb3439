// SPDX-License-Identifier: MIT
#include "card_option.h"

#include "card_selection.h"

#include <stdexcept>

// Parses the --card value, or asks the environment when there is none, then derives label and base
// from that one selection so the three fields agree.
ChosenCard choose_card(const std::optional<std::string>& card_option)
{
    CardSelection selection;
    if (card_option) {
        try {
            selection = parse_card_selection(*card_option, CardSource::option);
        } catch (const std::invalid_argument&) {
            // Replaces the parser's own message; other exception types pass through unchanged.
            throw std::invalid_argument("--card " + quoted_value(*card_option) +
                                        " names no card: use sim, sim:NAME, hw, hw:ADDR, dev or dev:N "
                                        "(ADDR a multiple of 0x10 from 0x200 to 0x3F0, N 0 to 3)");
        }
    } else {
        // Only an absent option leads here, as an empty one is still parsed; exceptions from this
        // call are not reworded.
        selection = card_selection_from_environment();
    }
    ChosenCard chosen;
    chosen.selection = selection;
    chosen.label = card_label(selection);
    chosen.base = card_base(selection);
    return chosen;
}
