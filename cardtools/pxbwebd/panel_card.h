// SPDX-License-Identifier: MIT
// The card as the web panel sees and drives it, through the kit's card API
// (pxb7342/card.h); on a simulated card also its jumpers, wiring and faults,
// which the page may set as pxbsim does. A card that fails never ends the
// server: its state says so (and carries no values, which would be stale),
// and the card is opened anew by its name at the next look.
#pragma once

#include "card_option.h"
#include "message.h"

#include <pxb7342/card.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

class PanelCard {
public:
    // Opens the chosen card (a simulated one is made if missing) with the
    // flags of pxb7342_open; no thread is started. Throws
    // std::runtime_error (one line).
    PanelCard(const ChosenCard& card, unsigned open_flags);
    // Starts the card's own wait (a thread), once the process is the user
    // it serves as.
    void start();
    ~PanelCard();
    PanelCard(const PanelCard&) = delete;
    PanelCard& operator=(const PanelCard&) = delete;

    const std::string& label() const { return label_; }
    bool simulated() const { return simulated_; }

    // The state message ({"type":"state",...}, message.h's format) of the
    // card as it is now.
    std::string state_message();

    // The card's own wait: a descriptor readable when the card may have
    // changed, -1 where there is none now (then state_message is to be
    // looked at every few milliseconds). A simulated card's (its own side's
    // watch, through the handle) tells of every change programs can see
    // (outputs, faults, jumpers too); another card's, of its inputs
    // (pxb7342_event_fd). After it was readable,
    // rearm() and state_message() before the next wait. The descriptor may
    // change (a card lost and opened anew): watch_generation() counts the
    // changes.
    int watch_fd() const;
    uint64_t watch_generation() const { return watch_generation_; }
    void rearm();
    // The descriptor stays readable though nothing changed: the wait does
    // not work here, and is given up for good (watch_fd() -1).
    void give_up_watch();

    // Carries out a write command, checked: false with the one line why
    // when it was refused (nothing written) or the card failed.
    bool apply(const Command& command, std::string& error);

    // The safe state: outputs and every D/A channel 0. False when the card
    // failed.
    bool zero_outputs(std::string& error);

private:
    bool find_card();
    bool check(int status, std::string& error);
    void forget_card();

    std::string lost_for_good() const;
    std::string card_lost_line() const;

    std::string label_;
    CardSelection selection_;
    bool simulated_ = false;
    uid_t opened_by_ = 0;
    pxb7342_card* card_ = nullptr;
    bool started_ = false;
    int watch_fd_ = -1;  // the simulated side's watch, once armed
    uint64_t watch_generation_ = 0;
    bool watch_given_up_ = false;
    // What this server last wrote (a real card's outputs are write-only).
    uint16_t output_word_ = 0;
    std::array<uint16_t, 6> da_codes_{};
};
