// SPDX-License-Identifier: MIT
// The card as the server drives it: through the kit's driver on the host's
// port bus, with every access telling whether the card answered. A simulated
// card that is removed or damaged under the server makes an access fail
// (instead of ending the process, as it ends the kit's programs), and the
// next access tries the card again.
#pragma once

#include "card_option.h"

#include <array>
#include <cstdint>
#include <string>

class CardLink {
public:
    // Puts the chosen card on the host's port bus: a real card's ports are
    // claimed and root given up; for a simulated card every privilege is
    // given up first. Throws std::exception (one line) when the card cannot
    // be had. One CardLink at a time.
    explicit CardLink(const ChosenCard& card);
    ~CardLink();
    CardLink(const CardLink&) = delete;
    CardLink& operator=(const CardLink&) = delete;

    const std::string& label() const { return label_; }

    // Each returns false when the card failed during the call; failure()
    // then holds the one line saying why.
    bool read_inputs(bool low_port, bool high_port, uint16_t* word);
    // Writes the output ports picked (port 0: bits 0-7, port 1: bits 8-15).
    bool write_outputs(uint16_t word, bool low_port, bool high_port);
    bool write_da(int channel, uint16_t code);
    const std::string& failure() const;

private:
    std::string label_;
};
