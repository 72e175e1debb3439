// SPDX-License-Identifier: MIT
// Where the pxb7342 kernel driver shows its cards: /dev/pxb7342-N, the
// card's base address in /sys/class/misc/pxb7342-N/base, its claim in
// /proc/ioports. Paths are taken below root ("" for the running system).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

std::string dev_node_path(int card);

// The base address of the driver's card N, or nothing when the driver has no
// such card.
std::optional<uint16_t> dev_card_base(int card, const std::string& root = "");

// The driver's card whose ports overlap the sixteen from base, or nothing.
// Reads the world-readable sysfs attributes, and /proc/ioports (which shows
// addresses only to CAP_SYS_ADMIN).
std::optional<int> driver_card_at(uint16_t base, const std::string& root = "");
