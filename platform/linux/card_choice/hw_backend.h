// SPDX-License-Identifier: MIT
// The real card through the PC's I/O ports on the host's bus: the process
// claims exactly the card's sixteen ports with ioperm, then gives up root,
// and every access outside those ports stops the program with a clear error
// (instead of the SIGSEGV the CPU would raise).
#pragma once

#include "card_facts.h"
#include "card_selection.h"
#include "port_bus.h"

#include <cstdint>

struct HwPortRange {
    uint16_t first = card_facts::DEFAULT_BASE;
    // The card as its source named it (card_origin), for the refusal.
    const char* origin = "PXB7342_CARD=hw";
    bool contains(uint16_t port) const
    {
        return static_cast<uint16_t>(port - first) < card_facts::PORT_COUNT;
    }
};

[[noreturn]] void refuse_hw_port(HwPortRange claimed, uint16_t port, bool write);

// Ends the program through port_fatal unless the port is one of the card's.
inline void guard_hw_port(HwPortRange claimed, uint16_t port, bool write)
{
    if (!claimed.contains(port)) [[unlikely]]
        refuse_hw_port(claimed, port, write);
}

// Claims the ports of the selected card (its hw_base), gives up root and
// returns the backend. Throws std::runtime_error (one line, starting with
// card_origin) when the ports are refused.
PortBackend open_hw_backend(const CardSelection& selection);
