// SPDX-License-Identifier: MIT
// Which card a program talks to, as the host variable PXB7342_CARD, --card
// or a caller of the card API names it: "sim" (the user's simulated card
// "default", also when unset or empty), "sim:NAME", "hw" (the real card at
// 0x2C0) or "hw:ADDR" (through ioperm), "dev" (the first card of the pxb7342
// kernel driver) or "dev:N".
#pragma once

#include "card_facts.h"
#include "value_text.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Where a program was told which card to use: the variable PXB7342_CARD,
// the option --card, or the name a caller of the card API gave.
enum class CardSource { environment, option, caller };

struct CardSelection {
    enum class Kind { sim, hw, dev };
    Kind kind = Kind::sim;
    std::string sim_card = "default";
    uint16_t hw_base = card_facts::DEFAULT_BASE;
    int dev_card = 0;  // the driver's card number, /dev/pxb7342-N
    // A simulated card that does not exist is refused instead of made.
    bool existing_only = false;
    // Where the name came from and the name as given ("" for PXB7342_CARD
    // unset): what an error line about the card starts with.
    CardSource source = CardSource::environment;
    std::string given = {};
    // The same card, wherever it was named.
    bool operator==(const CardSelection& other) const
    {
        return kind == other.kind && sim_card == other.sim_card && hw_base == other.hw_base &&
               dev_card == other.dev_card && existing_only == other.existing_only;
    }
};

// Throws std::invalid_argument whose what() is one line naming the value
// as its source gives it ("PXB7342_CARD=\"x\"", "--card \"x\"", "card \"x\"").
CardSelection parse_card_selection(std::string_view value, CardSource source = CardSource::environment);

// The card's label, as every program shows the card: "sim:NAME", "hw:0x2C0",
// "dev:0".
std::string card_label(const CardSelection& selection);

// The card in words, as a line about it says it: "simulated card \"NAME\"",
// "card at 0x2C0", "card 0 of the pxb7342 driver".
std::string card_in_words(const CardSelection& selection);

// The simulated card's name, or nothing for a real card.
std::optional<std::string> simulated_card_name(const CardSelection& selection);

// The base address the card answers at as far as the selection tells it:
// hw:ADDR's ADDR, the driver's card's base from the driver (0x2C0 when the
// driver has no such card), 0x2C0 for a simulated card (its SW1 may say
// otherwise).
uint16_t card_base(const CardSelection& selection);

// The driver's card N (dev:N), named as from source.
CardSelection driver_card_selection(int card, CardSource source);

// The card as its source named it, what an error line about it starts with:
// "PXB7342_CARD=hw", "--card hw:0x300", "card \"dev\"" (the value as given,
// its control bytes written out; the label when none was given).
std::string card_origin(const CardSelection& selection);

// The selection of PXB7342_CARD in this process's environment.
CardSelection card_selection_from_environment();

inline constexpr const char* CARD_VARIABLE = "PXB7342_CARD";
// The kernel driver serves up to four cards.
inline constexpr int DEV_CARDS = 4;
