// SPDX-License-Identifier: MIT
// The real card through the PC's I/O ports: the process claims exactly the
// card's sixteen ports with ioperm (each thread that uses them, as Linux
// grants them per thread), and every access outside those ports is refused
// with a clear line (instead of the SIGSEGV the CPU would raise).
#pragma once

#include "pxb7342/card.h"

#include "card_backend.h"
#include "card_facts.h"

#include <cstdint>
#include <string>

struct HwPortRange {
    uint16_t first = card_facts::DEFAULT_BASE;
    bool contains(uint16_t port) const
    {
        return static_cast<uint16_t>(port - first) < card_facts::PORT_COUNT;
    }
};

// The line for an access outside the card's ports; origin names the card
// (card_origin).
std::string port_refusal(const std::string& origin, HwPortRange claimed, uint16_t port, bool write);

// Throws CardFailure (PXB7342_BAD_ARGUMENT, port_refusal) unless the port is one
// of the card's.
inline void guard_hw_port(const std::string& origin, HwPortRange claimed, uint16_t port, bool write)
{
    if (!claimed.contains(port)) [[unlikely]]
        throw card_layer::CardFailure(PXB7342_BAD_ARGUMENT, port_refusal(origin, claimed, port, write));
}
