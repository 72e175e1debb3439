// SPDX-License-Identifier: MIT
// Which card the port bus talks to, as the host variable PXB7342_CARD names
// it: "sim" (the user's simulated card "default", also when unset or empty),
// "sim:NAME", "hw" (the real card at 0x2C0) or "hw:ADDR" (through ioperm),
// "dev" (the first card of the pxb7342 kernel driver) or "dev:N".
#pragma once

#include "card_facts.h"
#include "value_text.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct CardSelection {
    enum class Kind { sim, hw, dev };
    Kind kind = Kind::sim;
    std::string sim_card = "default";
    uint16_t hw_base = card_facts::DEFAULT_BASE;
    int dev_card = 0;  // the driver's card number, /dev/pxb7342-N
    // A simulated card that does not exist is refused instead of made.
    bool existing_only = false;
    bool operator==(const CardSelection&) const = default;
};

// Throws std::invalid_argument whose what() is one line naming the value.
CardSelection parse_card_selection(std::string_view value);

// The selection of PXB7342_CARD in this process's environment.
CardSelection card_selection_from_environment();

inline constexpr const char* CARD_VARIABLE = "PXB7342_CARD";
// The kernel driver serves up to four cards.
inline constexpr int DEV_CARDS = 4;
