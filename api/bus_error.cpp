// SPDX-License-Identifier: MIT
#include "bus_error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace card_api {

namespace {

struct sigaction previous_action {};
std::atomic<card_layer::FaultClaim> card_claim{nullptr};

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void*)
{
    const int saved_errno = errno;
    // Raised by the CPU on a card's pages: fresh pages are mapped there and
    // the access is made again (the card then counts as lost).
    const card_layer::FaultClaim claim = card_claim.load();
    if (info != nullptr && info->si_code > 0 && claim != nullptr && claim(info->si_addr)) {
        errno = saved_errno;
        return;
    }
    // Anything else goes to the action that was there before: a fault of
    // the CPU comes again when this returns, a sent signal is sent again.
    sigaction(signal_number, &previous_action, nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal_number);
    errno = saved_errno;
}

}  // namespace

void watch_bus_errors(card_layer::FaultClaim claim)
{
    card_claim.store(claim);
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(SIGBUS, &action, &previous_action);
    });
}

}  // namespace card_api
