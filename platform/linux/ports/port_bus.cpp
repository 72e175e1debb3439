#include "port_bus.h"

#include "hw_ports.h"
#include "sim_backend.h"

#include "pc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

uint8_t empty_read(uint16_t)
{
    return 0xFF;
}

void empty_write(uint16_t, uint8_t) {}

constinit PortBackend bus = {empty_read, empty_write};

// Opens the card before main runs.
struct CardAtStart {
    CardAtStart()
    {
        if (!port_bus_opens_card_at_start())
            return;
        try {
            open_card_on_bus(card_selection_from_environment());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, e.what());
            std::exit(2);
        }
    }
} card_at_start;

}  // namespace

[[gnu::weak]] bool port_bus_opens_card_at_start()
{
    return true;
}

PortBackend empty_port_backend()
{
    return {empty_read, empty_write};
}

PortBackend install_port_backend(PortBackend backend)
{
    PortBackend previous = bus;
    bus = backend;
    return previous;
}

void open_card_on_bus(const CardSelection& selection)
{
    if (selection.kind == CardSelection::Kind::hw) {
        install_port_backend(open_hw_backend(selection.hw_base));
        return;
    }
    // No privilege is needed for a simulated card: a setuid program runs it
    // as its real user. Under sudo it stays root's card, as root asked.
    give_up_privileges(false);
    install_port_backend(open_sim_backend(selection.sim_card));
}

uint8_t port_in(uint16_t port)
{
    return bus.read(port);
}

void port_out(uint16_t port, uint8_t value)
{
    bus.write(port, value);
}
