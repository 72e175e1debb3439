// SPDX-License-Identifier: MIT
#include "port_bus.h"

#include "dev_ports.h"
#include "hw_backend.h"
#include "hw_ports.h"
#include "sim_backend.h"

PortBackend open_card_backend(const CardSelection& selection)
{
    if (selection.kind == CardSelection::Kind::hw)
        return open_hw_backend(selection);
    if (selection.kind == CardSelection::Kind::dev)
        return open_dev_backend(selection);
    // No privilege is needed for a simulated card: a setuid program runs it
    // as its real user, one started through sudo as the user who ran sudo
    // (a rule that allows one program is no leave to write root's files).
    give_up_privileges(false);
    return open_sim_backend(selection.sim_card, selection.existing_only);
}
