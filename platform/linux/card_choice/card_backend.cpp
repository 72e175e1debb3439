// SPDX-License-Identifier: MIT
#include "card_backend.h"

#include "pxb7342/card.h"

#include "card_facts.h"
#include "hw_ports.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace card_layer {

namespace {

// How long a card that tells no change rests between two looks of a watcher.
constexpr auto PORT_LOOK = std::chrono::milliseconds(1);

}  // namespace

// Linux keeps capabilities per thread: privileges are given up for the
// whole process only while it has one thread.
void check_single_thread(const std::string& origin)
{
    if (!single_threaded())
        throw CardFailure(PXB7342_PRIVILEGE_ERROR,
                          origin +
                              ": privileges can be given up only while the process has one thread (a "
                              "thread keeps its own capabilities): open the card before starting threads");
}

void WakeSignal::raise()
{
    count.fetch_add(1);
    ::syscall(SYS_futex, &count, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

CardBackend::CardBackend(const CardSelection& selection)
    : base_(card_base(selection)), label_(card_label(selection)), origin_(card_origin(selection))
{}

uint16_t CardBackend::read_inputs_to_watch()
{
    const uint8_t low = read(static_cast<uint16_t>(base_ + card_facts::OFFSET_DI_PORT0));
    const uint8_t high = read(static_cast<uint16_t>(base_ + card_facts::OFFSET_DI_PORT1));
    return static_cast<uint16_t>(high << 8 | low);
}

void CardBackend::sleep_for_change(uint64_t, WakeSignal& wake, uint32_t wake_seen,
                                   std::chrono::nanoseconds longest)
{
    const auto ns = std::min<std::chrono::nanoseconds>(longest, PORT_LOOK).count();
    const timespec rest{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::syscall(SYS_futex, &wake.count, FUTEX_WAIT_PRIVATE, wake_seen, &rest, nullptr, 0);
}

void CardBackend::power_cycle()
{
    throw CardFailure(PXB7342_BAD_ARGUMENT, origin_ + ": only a simulated card can be power-cycled");
}

void give_up_for_card(const std::string& origin, bool holding_ports)
{
    check_single_thread(origin);
    try {
        give_up_privileges(holding_ports);
    } catch (const std::exception& e) {
        throw CardFailure(PXB7342_PRIVILEGE_ERROR, e.what());
    }
}

unsigned privileges_held(bool holding_ports)
{
    uid_t real = 0, effective = 0, saved = 0;
    unsigned held = holding_ports ? unsigned{PXB7342_PRIV_PORTS} : 0u;
    if (::getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0)
        held |= PXB7342_PRIV_ROOT;
    if (holds_capabilities())
        held |= PXB7342_PRIV_CAPABILITIES;
    return held;
}

// The one place that knows which kinds of card there are: a new kind is a
// case here, a file of its own beside the others, and its name in
// card/card_selection.cpp.
std::unique_ptr<CardBackend> open_card(const CardSelection& selection, const OpenOptions& options)
{
    switch (selection.kind) {
    case CardSelection::Kind::hw:
        return open_hw_card(selection, options);
    case CardSelection::Kind::dev:
        return open_dev_card_backend(selection, options);
    case CardSelection::Kind::sim:
        break;
    }
    return open_sim_card(selection, options);
}

}  // namespace card_layer
