// SPDX-License-Identifier: MIT
// The ISA bus behind port_in and port_out of pc.h: one backend answers
// every access. The host puts the card PXB7342_CARD names on the bus at its
// start-up; unit tests put a recorder there (recording_bus.h).
#pragma once

#include "card_selection.h"

#include <cstdint>

// Offered the address of a bus error the CPU raised; true when the backend
// has dealt with it (the access may be retried). Must be async-signal-safe.
using FaultClaim = bool (*)(const void* address);

// A card that tells its changes (the simulated card): begin_wait gives a
// descriptor that turns readable when the card changes after the program's
// last read of it, or CHANGED_ALREADY, or -1 when it cannot be watched;
// end_wait follows every begin_wait. Null on a card without such events
// (the real card, an empty bus): it is looked at again and again.
inline constexpr int CHANGED_ALREADY = -2;

struct PortBackend {
    uint8_t (*read)(uint16_t port);
    void (*write)(uint16_t port, uint8_t value);
    FaultClaim claim_fault = nullptr;
    int (*begin_wait)() = nullptr;
    void (*end_wait)() = nullptr;
    // The open made the card just now (a simulated card in its power-on
    // state): what it names did not exist before.
    bool card_made = false;
    // The six D/A channels' jumpers (card_facts::DaRange) of a card that
    // can tell them (the simulated card); null on a real card, which
    // cannot. Touches no port and no log.
    void (*da_jumpers)(uint8_t jumpers[6]) = nullptr;
};

// Nothing on the bus: reads give 0xFF, writes go nowhere.
PortBackend empty_port_backend();

// Opens the selected card (card_layer::open_card, giving up privileges as
// the kit's programs do) and puts it behind the bus: every access goes to
// it, and one it refuses (the card lost, a port outside a real card's)
// ends the program through port_fatal. Throws std::exception whose what()
// is one line.
PortBackend open_card_backend(const CardSelection& selection);

// How a backend ends the program on a failure it cannot recover from: the
// function given here gets the one line (without the program's name) and
// does not return. Unset, the line goes to standard error as
// "<program>: <line>" and the program exits with status 2.
using PortFatal = void (*)(const char* line);
void set_port_fatal(PortFatal fatal);
[[noreturn]] void port_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
