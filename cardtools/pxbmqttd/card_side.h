// SPDX-License-Identifier: MIT
// The card as the agent sees it, through the card API (pxb7342/card.h):
// whether it answers, its inputs, the writes of commands, and the API's
// event descriptor, readable once the inputs differ from the word read
// last, so that the agent rests in one poll() with the broker's socket until
// there is something to publish. A simulated card also tells its faults and
// the jumpers of its D/A channels; a real card's jumpers are --jumpers'.
#pragma once

#include "card_facts.h"
#include "card_option.h"
#include "da_range.h"

#include <pxb7342/card.h>

#include "card_state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class CardStatus { answering, absent, lost };
const char* card_status_name(CardStatus status);

// One look at the card.
struct CardLook {
    CardStatus status = CardStatus::lost;
    uint16_t inputs = 0;
    std::string faults_json = "[]";  // a simulated card's faults, as a JSON list
    std::string why;                 // absent or lost: why, one line
};

class CardSide {
public:
    using Ranges = std::array<card_facts::DaRange, card_facts::DA_CHANNELS>;

    // Opens the chosen card with pxb7342_open's flags (service_user.h: as
    // root, or giving privileges up once the card is held). No thread is
    // started: the service may still become its user. Throws
    // std::runtime_error (one line) when the card cannot be had.
    CardSide(const ChosenCard& card, const Ranges& jumpers, unsigned open_flags);
    ~CardSide();
    CardSide(const CardSide&) = delete;
    CardSide& operator=(const CardSide&) = delete;

    const std::string& label() const { return label_; }
    // Whether another program of the agent's user (pxbtest) reaches this
    // card by its name: not a simulated card once the agent has become
    // another user than the one that opened it.
    bool reachable_by_name() const;

    // Readable when the inputs have changed (the API's event descriptor,
    // whose watcher thread starts at the first call); -1 while the card is
    // lost. A card is looked at anyway every poll_interval_ms(): a fault or
    // a removal need not change the inputs.
    int change_fd();
    int poll_interval_ms() const;

    // Reads the card, which arms change_fd() for the next change. A card
    // that is lost is opened again under its name, if it names one again
    // and the agent is still the user that opened it. *change_ns: when the
    // word read was first seen (CLOCK_MONOTONIC).
    CardLook look(uint64_t* change_ns = nullptr);

    // Each returns false when the card failed; failure() then says why.
    bool write_outputs(uint16_t word);
    bool write_da(int channel, uint16_t code);
    const std::string& failure() const { return failure_; }

    // The D/A jumpers: a simulated card's own, else --jumper's.
    Ranges ranges() const;
    // The output word the card holds, where it can tell (a simulated card);
    // a real card's outputs cannot be read.
    std::optional<uint16_t> output_latch() const;
    // D/A codes the card holds, where it can tell.
    std::optional<std::array<uint16_t, card_facts::DA_CHANNELS>> da_codes() const;

private:
    bool reopen();
    void lose(const std::string& why);
    // A simulated card's state, through the handle (the card it holds);
    // nothing for a real card or a card that failed.
    std::optional<sim::CardState> simulated_state() const;

    std::string label_;
    CardSelection selection_;
    bool simulated_ = false;
    std::string sim_name_;
    unsigned opened_by_ = 0;  // the effective uid that opened the card
    Ranges jumpers_{};
    pxb7342_card* card_ = nullptr;
    std::string failure_;
};
