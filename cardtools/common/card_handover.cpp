// SPDX-License-Identifier: MIT
#include "host.h"
#include "tool_main.h"

ChosenCard card_of_command_line(const std::optional<std::string>& card_option)
{
    ChosenCard chosen = card_named_on_command_line(card_option);
    host_use_card(chosen.selection);
    return chosen;
}
