// SPDX-License-Identifier: MIT
// The card a Linux tool of the kit works on: --card sim:NAME|hw|hw:ADDR|dev|dev:N, else
// PXB7342_CARD. The host opens it at the first port access, so the tool
// itself never opens a card.
#pragma once

#include "card_facts.h"
#include "card_selection.h"

#include <cstdint>
#include <optional>
#include <string>

struct ChosenCard {
    std::string label;                         // "sim:default", "hw:0x2C0", "dev:0"
    uint16_t base = card_facts::DEFAULT_BASE;  // hw:ADDR's ADDR, dev:N's base from the driver, else 0x2C0
    CardSelection selection;                   // what the host is to open
};

// Throws std::invalid_argument whose what() is one line.
ChosenCard choose_card(const std::optional<std::string>& card_option);
