// SPDX-License-Identifier: MIT
#include "hw_backend.h"

#include "card_bases.h"
#include "card_selection.h"
#include "dev_node.h"
#include "hw_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PXB_HAS_IO_PORTS 1
#endif

std::string port_refusal(const std::string& origin, HwPortRange claimed, uint16_t port, bool write)
{
    char text[96];
    std::snprintf(text, sizeof text, ": refused to %s port 0x%03X, outside the card's ports 0x%03X-0x%03X",
                  write ? "write" : "read", port, claimed.first, claimed.first + 15u);
    return origin + text;
}

namespace card_layer {

namespace {

#ifdef PXB_HAS_IO_PORTS
// The real card's bases (a multiple of 0x10 from 0x200) whose ports this
// thread holds: ioperm() grants them per thread.
thread_local uint32_t ports_of_this_thread = 0;

uint32_t base_bit(uint16_t base)
{
    return uint32_t{1} << ((base - card_facts::LOWEST_BASE) / card_facts::PORT_COUNT);
}

class HwBackend final : public CardBackend {
public:
    HwBackend(const CardSelection& selection, const OpenOptions& options) : CardBackend(selection)
    {
        const uint16_t base = base_;
        // A privileged program takes only the bases root lists: a refused
        // base is never claimed.
        try {
            check_card_base(base);
        } catch (const std::runtime_error& e) {
            throw CardFailure(PXB7342_NO_PERMISSION, origin_ + ": " + e.what());
        }
        // Ports the driver holds are its own: writing them past it would
        // undo what it keeps of the card's write-only registers.
        if (auto card = driver_card_at(base))
            throw CardFailure(PXB7342_NO_PERMISSION, driver_holds_ports_message(selection, *card));
        if (::ioperm(base, card_facts::PORT_COUNT, 1) != 0)
            throw CardFailure(PXB7342_NO_PERMISSION, ioperm_failure_message(origin_, base, errno));
        ports_of_this_thread |= base_bit(base);
        if (options.drop_privileges) {
            // Every thread the process will have starts after this one
            // holds the ports, and so holds them too.
            ports_inherited_ = true;
            try {
                give_up_for_card(origin_, true);
            } catch (...) {
                ::ioperm(base, card_facts::PORT_COUNT, 0);
                ports_of_this_thread &= ~base_bit(base);
                throw;
            }
        }
        privileges_ = privileges_held(true);
    }

    uint8_t read(uint16_t port) override
    {
        guard_hw_port(origin_, HwPortRange{base_}, port, false);
        claim_for_this_thread();
        return inb(port);
    }

    void write(uint16_t port, uint8_t value) override
    {
        guard_hw_port(origin_, HwPortRange{base_}, port, true);
        claim_for_this_thread();
        outb(value, port);
    }

private:
    void claim_for_this_thread()
    {
        if (ports_inherited_ || (ports_of_this_thread & base_bit(base_))) [[likely]]
            return;
        // A thread that was there before the open: it claims the ports
        // itself, which needs the privilege still.
        if (::ioperm(base_, card_facts::PORT_COUNT, 1) != 0)
            throw CardFailure(PXB7342_NO_PERMISSION,
                              origin_ + ": the card's ports were claimed by another thread, and this " +
                                  "thread may not claim them (ioperm: " + std::strerror(errno) +
                                  "): use the card from the thread that opened it");
        ports_of_this_thread |= base_bit(base_);
    }

    bool ports_inherited_ = false;  // every thread holds the card's ports
};
#endif

}  // namespace

std::unique_ptr<CardBackend> open_hw_card(const CardSelection& selection, const OpenOptions& options)
{
    // Refused before the ports are asked for, as ioperm would refuse them.
    if (options.drop_privileges) {
        // The check of the threads comes first: nothing is claimed for a
        // process that could not give its privileges up.
        check_single_thread(card_origin(selection));
    }
#ifdef PXB_HAS_IO_PORTS
    return std::make_unique<HwBackend>(selection, options);
#else
    try {
        check_card_base(selection.hw_base);
    } catch (const std::runtime_error& e) {
        throw CardFailure(PXB7342_NO_PERMISSION, card_origin(selection) + ": " + e.what());
    }
    throw CardFailure(PXB7342_NO_PERMISSION, card_origin(selection) + ": this machine has no x86 I/O ports");
#endif
}

}  // namespace card_layer
