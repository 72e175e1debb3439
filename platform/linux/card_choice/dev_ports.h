// SPDX-License-Identifier: MIT
// The real card through the pxb7342 kernel driver: every port access is a
// one-byte pread or pwrite on /dev/pxb7342-N at the port's offset from the
// card's base. No privilege is needed, only access to the node (the group
// pxb7342 by the driver's udev rule).
#pragma once

#include "port_bus.h"

// Gives up the privilege of a setuid program, opens the driver's card the
// selection names (its dev_card) and returns the backend. Throws
// std::runtime_error (one line) when the card cannot be had.
PortBackend open_dev_backend(const CardSelection& selection);
