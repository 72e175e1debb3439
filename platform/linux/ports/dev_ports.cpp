// SPDX-License-Identifier: MIT
#include "dev_ports.h"

#include "card_facts.h"
#include "dev_node.h"
#include "hw_ports.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

int node = -1;
int node_card = 0;
HwPortRange ports;

std::string selection_text(int card)
{
    return card == 0 ? "PXB7342_CARD=dev" : "PXB7342_CARD=dev:" + std::to_string(card);
}

[[noreturn]] void refuse(uint16_t port, bool write)
{
    port_fatal("%s: refused to %s port 0x%03X, outside the card's ports 0x%03X-0x%03X",
               selection_text(node_card).c_str(), write ? "write" : "read", port, ports.first,
               ports.first + 15u);
}

[[noreturn]] void access_failed(uint16_t port, bool write, ssize_t done, int error)
{
    const char* why = done < 0 ? std::strerror(error) : "nothing transferred";
    const char* hint = done < 0 && error == EBUSY
                           ? " (a process holds the card's output lines through the GPIO device)"
                           : "";
    port_fatal("%s: cannot %s port 0x%03X through %s: %s%s", selection_text(node_card).c_str(),
               write ? "write" : "read", port, dev_node_path(node_card).c_str(), why, hint);
}

uint8_t dev_read(uint16_t port)
{
    if (!ports.contains(port)) [[unlikely]]
        refuse(port, false);
    uint8_t value = 0xFF;
    ssize_t done = ::pread(node, &value, 1, port - ports.first);
    if (done != 1) [[unlikely]]
        access_failed(port, false, done, errno);
    return value;
}

void dev_write(uint16_t port, uint8_t value)
{
    if (!ports.contains(port)) [[unlikely]]
        refuse(port, true);
    ssize_t done = ::pwrite(node, &value, 1, port - ports.first);
    if (done != 1) [[unlikely]]
        access_failed(port, true, done, errno);
}

std::runtime_error open_failure(int card, int error)
{
    std::string text =
        selection_text(card) + ": cannot open " + dev_node_path(card) + " (" + std::strerror(error) + "): ";
    if (error == ENOENT)
        return std::runtime_error(text + "the pxb7342 driver has no card " + std::to_string(card) +
                                  " (load it with: sudo modprobe pxb7342 io=0x2C0, your SW1 setting)");
    if (error == EACCES || error == EPERM)
        return std::runtime_error(text + "the group pxb7342 may use it: sudo usermod -aG pxb7342 $USER, "
                                         "then log in again");
    return std::runtime_error(text + "is the pxb7342 driver loaded?");
}

// The base address of the card behind the open node, from its own sysfs
// folder: the node and the attribute cannot belong to different cards.
uint16_t base_of_node(int fd, int card)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        throw std::runtime_error(selection_text(card) + ": " + dev_node_path(card) + " is not a device");
    std::string attribute = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                            std::to_string(minor(status.st_rdev));
    // dev_card_base reads <root>/sys/class/misc/pxb7342-N/base; the node's
    // own folder is the same one when the node is the driver's.
    auto base = dev_card_base(card);
    char resolved[4096];
    char expected[4096];
    std::string misc = "/sys/class/misc/pxb7342-" + std::to_string(card);
    if (!base || !::realpath(attribute.c_str(), resolved) || !::realpath(misc.c_str(), expected) ||
        std::strcmp(resolved, expected) != 0)
        throw std::runtime_error(selection_text(card) + ": " + dev_node_path(card) +
                                 " is not a card of the pxb7342 driver");
    return *base;
}

}  // namespace

PortBackend open_dev_backend(int card)
{
    // Nothing here needs privilege: a setuid program opens the node as its user.
    give_up_privileges(false);
    int fd = ::open(dev_node_path(card).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw open_failure(card, errno);
    try {
        ports = HwPortRange{base_of_node(fd, card)};
    } catch (...) {
        ::close(fd);
        throw;
    }
    node = fd;
    node_card = card;
    return {dev_read, dev_write};
}
