// SPDX-License-Identifier: MIT
// The port bus on a simulated card (sim/).
#pragma once

#include "port_bus.h"

#include <string_view>

// Opens the user's simulated card; throws sim::CardError. One that does not
// exist is made in its power-on state, or with existing_only refused. The
// card stays open until the program ends.
PortBackend open_sim_backend(std::string_view card, bool existing_only = false);
