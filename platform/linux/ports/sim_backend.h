// SPDX-License-Identifier: MIT
// The port bus on a simulated card (sim/).
#pragma once

#include "port_bus.h"

#include <string_view>

// Opens the user's simulated card; throws sim::CardError. One that does not
// exist is made in its power-on state, or with existing_only refused. The
// card stays open until the program ends.
PortBackend open_sim_backend(std::string_view card, bool existing_only = false);

// Whether the card on the bus was made by this program's open.
bool sim_card_made_here();

// From now on an open that makes a card says so on standard error, as
// "PROGRAM: simulated card "NAME" did not exist: made it in its power-on
// state", the line pxbsim writes. For programs whose standard error is not
// their screen; the kit's own programs make a card silently.
void announce_new_sim_card(const char* program);
