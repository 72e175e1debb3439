// SPDX-License-Identifier: MIT
// A simulated card's own side, as the card layer offers it beside the bus
// (CardBackend::simulated_side; none on a real card): what pxbsim shows of
// the card and the few things a tool that shows the card may set. A tool
// that holds a card through the layer reaches the card's own side here,
// never by the card's name, which names another card once a service has
// become another user than the one that opened it.
#pragma once

#include "card_state.h"
#include "da_range.h"
#include "faults.h"

#include <cstddef>

namespace card_layer {

class SimulatedSide {
public:
    // Each throws CardFailure (PXB7342_CARD_LOST) once the card is lost,
    // as the bus's accesses do.
    virtual sim::CardState state() = 0;
    // Faults (sim/card/faults.h), numbered from 1 in the order added, as
    // pxbsim numbers them. add_fault throws CardFailure
    // (PXB7342_BAD_ARGUMENT) when the card holds as many as it can.
    virtual std::size_t add_fault(const sim::Fault& fault) = 0;
    virtual bool clear_fault(std::size_t number) = 0;  // false: no such fault
    virtual void clear_faults() = 0;
    // The jumper of D/A channel 0-5, or of every channel for -1.
    virtual void set_da_range(int channel, card_facts::DaRange range) = 0;

    // A descriptor that turns readable at the first change programs can
    // see (inputs, outputs, faults, jumpers, wiring, SW1; the card's
    // removal too) after this call, the same descriptor at every call; -1
    // when the card cannot be watched (looked at again and again instead).
    // The first call starts a thread. Read the state after this call: no
    // change falls between the two.
    virtual int watch_changes() = 0;

protected:
    SimulatedSide() = default;
    ~SimulatedSide() = default;
};

}  // namespace card_layer
