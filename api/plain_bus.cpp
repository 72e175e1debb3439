// SPDX-License-Identifier: MIT
// port_in and port_out of platform/pc.h for a program that runs the kit's
// driver but never draws (pxbtest): the card PXB7342_CARD names, opened at
// the first access as the host opens it, with no terminal and nothing of
// ncursesw. A card that cannot be opened, or is lost, ends the program with
// one line on standard error and status 2, as in the kit's programs.
#include "pc.h"

#include "bus_error.h"
#include "port_bus.h"

#include <exception>

namespace {

PortBackend open_bus()
{
    try {
        PortBackend backend = open_card_backend(card_selection_from_environment());
        card_api::watch_bus_errors();
        return backend;
    } catch (const std::exception& e) {
        port_fatal("%s", e.what());
    }
}

const PortBackend& bus()
{
    static const PortBackend backend = open_bus();
    return backend;
}

}  // namespace

uint8_t port_in(uint16_t port)
{
    return bus().read(port);
}

void port_out(uint16_t port, uint8_t value)
{
    bus().write(port, value);
}
