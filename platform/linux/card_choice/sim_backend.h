// SPDX-License-Identifier: MIT
// The port bus on a simulated card (sim/).
#pragma once

#include "port_bus.h"

#include <string_view>

// Opens (or makes) the user's simulated card; throws sim::CardError. The card
// stays open until the program ends.
PortBackend open_sim_backend(std::string_view card);
