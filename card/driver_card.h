// SPDX-License-Identifier: MIT
// How the pxb7342 kernel driver names its cards: the node /dev/pxb7342-N and
// the card's base address in /sys/class/misc/pxb7342-N/base, read below root
// ("" for the running system).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

std::string dev_node_path(int card);

// The base address of the driver's card N, or nothing when the driver has no
// such card.
std::optional<uint16_t> dev_card_base(int card, const std::string& root = "");
