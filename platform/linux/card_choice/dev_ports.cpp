// SPDX-License-Identifier: MIT
#include "dev_ports.h"

#include "dev_node.h"
#include "hw_backend.h"
#include "hw_ports.h"

#include <cerrno>
#include <stdexcept>

#include <unistd.h>

namespace {

// Turns port accesses into one-byte transfers on the driver's node, through file-wide state that
// the open fills and both access functions use. One card is therefore served at a time, and the
// open must come before the first access. A port out of range or a failed transfer goes to
// port_fatal.
DevCard opened;
int opened_card = 0;
std::string opened_origin;

[[noreturn]] void refuse(uint16_t port, bool write)
{
    port_fatal("%s: refused to %s port 0x%03X, outside the card's ports 0x%03X-0x%03X", opened_origin.c_str(),
               write ? "write" : "read", port, opened.base, opened.base + 15u);
}

uint8_t dev_read(uint16_t port)
{
    if (!HwPortRange{opened.base}.contains(port)) [[unlikely]]
        refuse(port, false);
    uint8_t value = 0xFF;
    // The range check above keeps this offset within 0 to 15: with a base of 0x300, port 0x30A is
    // byte 10, while a port below the base would give a negative offset.
    const ssize_t done = ::pread(opened.fd, &value, 1, port - opened.base);
    if (done != 1) [[unlikely]]
        port_fatal("%s", dev_access_failure(opened_origin, opened_card, port, false, done, errno).c_str());
    return value;
}

void dev_write(uint16_t port, uint8_t value)
{
    if (!HwPortRange{opened.base}.contains(port)) [[unlikely]]
        refuse(port, true);
    const ssize_t done = ::pwrite(opened.fd, &value, 1, port - opened.base);
    if (done != 1) [[unlikely]]
        port_fatal("%s", dev_access_failure(opened_origin, opened_card, port, true, done, errno).c_str());
}

}  // namespace

PortBackend open_dev_backend(const CardSelection& selection)
{
    const int card = selection.dev_card;
    // Nothing here needs privilege: a setuid program opens the node as its user.
    give_up_privileges(false);
    try {
        opened = open_dev_card(card, card_origin(selection));
    } catch (const DevCardError& e) {
        throw std::runtime_error(e.what());
    }
    opened_card = card;
    opened_origin = card_origin(selection);
    return {dev_read, dev_write};
}
