// SPDX-License-Identifier: MIT
// The card as the server drives it, through the kit's card API
// (pxb7342/card.h): every access tells whether the card answered, and a card
// that fails never ends the server. A simulated card removed or damaged
// under the server is opened anew, if its name names one again, at the next
// access.
#pragma once

#include "card_option.h"

#include <pxb7342/card.h>

#include <cstdint>
#include <string>

#include <sys/types.h>

class CardLink {
public:
    // Opens the chosen card with the flags of pxb7342_open
    // (service_card_open_flags: as root, or giving privileges up). Throws
    // std::runtime_error (one line) when the card cannot be had.
    CardLink(const ChosenCard& card, unsigned open_flags);
    ~CardLink();
    CardLink(const CardLink&) = delete;
    CardLink& operator=(const CardLink&) = delete;

    const std::string& label() const { return label_; }

    // Each returns false when the card failed; failure() then holds the one
    // line saying why.
    bool read_inputs(uint16_t* word);
    // Writes the output ports picked (port 0: bits 0-7, port 1: bits 8-15).
    bool write_outputs(uint16_t word, bool low_port, bool high_port);
    bool write_da(int channel, uint16_t code);
    const std::string& failure() const { return failure_; }

private:
    bool find_card();
    bool check(int status);
    bool may_open_again() const;
    std::string cannot_open_again() const;

    std::string label_;
    CardSelection selection_;
    bool simulated_ = false;
    uid_t opened_by_ = 0;  // the effective uid that opened the card
    pxb7342_card* card_ = nullptr;
    std::string failure_;
};
