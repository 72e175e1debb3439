// SPDX-License-Identifier: MIT
#include "dev_ports.h"

#include "card_facts.h"
#include "dev_node.h"
#include "hw_ports.h"

#include <cerrno>
#include <stdexcept>

#include <unistd.h>

namespace {

// The backend's functions are plain pointers without a context argument, so the open card lives
// here. open_dev_backend has to fill it before either of them runs.
DevCard opened;
int opened_card = 0;

[[noreturn]] void refuse(uint16_t port, bool write)
{
    port_fatal("%s: refused to %s port 0x%03X, outside the card's ports 0x%03X-0x%03X",
               dev_selection_text(opened_card).c_str(), write ? "write" : "read", port, opened.base,
               opened.base + 15u);
}

// A D/A channel's high byte waits here for its low byte, which the card
// latches it with: the two reach the driver in one pwrite, so that no other
// writer's code can land between them. Any other access sends it first.
int held_port = -1;
uint8_t held_byte = 0;

bool is_da_high_byte(uint16_t port)
{
    const unsigned offset = port - opened.base;
    return offset < 2u * card_facts::DA_CHANNELS && offset % 2 == 0;
}

void write_bytes(uint16_t port, const uint8_t* bytes, size_t count)
{
    ssize_t done = ::pwrite(opened.fd, bytes, count, port - opened.base);
    // The driver of an earlier kit takes one byte a call: it is given the rest.
    if (done == 1 && count == 2) {
        ++port;
        count = 1;
        done = ::pwrite(opened.fd, bytes + 1, 1, port - opened.base);
    }
    if (done != static_cast<ssize_t>(count)) [[unlikely]]
        port_fatal("%s", dev_access_failure(opened_card, port, true, done, errno).c_str());
}

void send_held_byte()
{
    if (held_port < 0)
        return;
    const auto port = static_cast<uint16_t>(held_port);
    held_port = -1;
    write_bytes(port, &held_byte, 1);
}

uint8_t dev_read(uint16_t port)
{
    if (!HwPortRange{opened.base}.contains(port)) [[unlikely]]
        refuse(port, false);
    send_held_byte();
    uint8_t value = 0xFF;
    const ssize_t done = ::pread(opened.fd, &value, 1, port - opened.base);
    if (done != 1) [[unlikely]]
        port_fatal("%s", dev_access_failure(opened_card, port, false, done, errno).c_str());
    return value;
}

void dev_write(uint16_t port, uint8_t value)
{
    if (!HwPortRange{opened.base}.contains(port)) [[unlikely]]
        refuse(port, true);
    if (held_port >= 0 && port == held_port + 1) {
        const uint8_t pair[2] = {held_byte, value};
        const auto high = static_cast<uint16_t>(held_port);
        held_port = -1;
        write_bytes(high, pair, 2);
        return;
    }
    send_held_byte();
    if (is_da_high_byte(port)) {
        held_port = port;
        held_byte = value;
        return;
    }
    write_bytes(port, &value, 1);
}

}  // namespace

PortBackend open_dev_backend(int card)
{
    // Nothing here needs privilege: a setuid program opens the node as its user.
    give_up_privileges(false);
    try {
        opened = open_dev_card(card);
    } catch (const DevCardError& e) {
        throw std::runtime_error(e.what());
    }
    opened_card = card;
    held_port = -1;
    return {dev_read, dev_write};
}
