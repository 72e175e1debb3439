// SPDX-License-Identifier: MIT
#include "hw_backend.h"

#include "card_bases.h"
#include "card_selection.h"
#include "dev_node.h"
#include "hw_ports.h"
#include "port_bus.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PXB_HAS_IO_PORTS 1
#endif

namespace {

#ifdef PXB_HAS_IO_PORTS
HwPortRange claimed;
std::string claimed_origin;

uint8_t hw_read(uint16_t port)
{
    guard_hw_port(claimed, port, false);
    return inb(port);
}

void hw_write(uint16_t port, uint8_t value)
{
    guard_hw_port(claimed, port, true);
    outb(value, port);
}
#endif

}  // namespace

void refuse_hw_port(HwPortRange claimed_ports, uint16_t port, bool write)
{
    port_fatal("%s: refused to %s port 0x%03X, outside the card's ports 0x%03X-0x%03X", claimed_ports.origin,
               write ? "write" : "read", port, claimed_ports.first, claimed_ports.first + 15u);
}

PortBackend open_hw_backend(const CardSelection& selection)
{
    const uint16_t base = selection.hw_base;
    // Before the ports are asked for: a refused base is never claimed.
    try {
        check_card_base(base);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(card_origin(selection) + ": " + e.what());
    }
#ifdef PXB_HAS_IO_PORTS
    // Ports the driver holds are its own: writing them past it would undo
    // what it keeps of the card's write-only registers.
    if (auto card = driver_card_at(base))
        throw std::runtime_error(driver_holds_ports_message(selection, *card));
    if (::ioperm(base, 16, 1) != 0)
        throw std::runtime_error(ioperm_failure_message(card_origin(selection), base, errno));
    give_up_privileges(true);
    claimed_origin = card_origin(selection);
    claimed = HwPortRange{base, claimed_origin.c_str()};
    return {hw_read, hw_write};
#else
    throw std::runtime_error(card_origin(selection) + ": this machine has no x86 I/O ports");
#endif
}
