// SPDX-License-Identifier: MIT
// The host of a tool that runs the kit's driver but never draws (pxbtest):
// the functions of host.h such a tool calls and the port bus of pc.h, with
// the host's start chain minus the terminal (card, then signal guard), and
// nothing of ncursesw. A failure of the start is one line on standard error
// and exit status 2, as in the host.
#include "host.h"
#include "pc.h"

#include "port_bus.h"
#include "signal_guard.h"

#include <exception>
#include <optional>
#include <string>

namespace {

std::optional<CardSelection> chosen;
PortBackend bus = empty_port_backend();
bool started = false;
// Nothing of a terminal to give back: the guard runs the tool's last step
// and ends the process by the signal.
CrashRestore restore;

void start()
{
    started = true;
    try {
        bus = open_card_backend(chosen ? *chosen : card_selection_from_environment());
    } catch (const std::exception& e) {
        port_fatal("%s", e.what());
    }
    restore.claim_fault = bus.claim_fault;
    if (const std::string problem = install_crash_handlers(restore); !problem.empty())
        port_fatal("%s", problem.c_str());
}

}  // namespace

void host_use_card(const CardSelection& selection)
{
    if (!started)
        chosen = selection;
}

void host_open_card()
{
    if (!started)
        start();
}

bool host_card_made()
{
    host_open_card();
    return bus.card_made;
}

void host_at_a_fatal_signal(void (*last_step)())
{
    set_last_step_at_a_signal(last_step);
}

uint8_t port_in(uint16_t port)
{
    host_open_card();
    return bus.read(port);
}

void port_out(uint16_t port, uint8_t value)
{
    host_open_card();
    bus.write(port, value);
}
