// SPDX-License-Identifier: MIT
#include "driver_card.h"

#include "card_facts.h"
#include "text_file.h"

#include <cstdio>

// Maps a card number to its device path, and to the base address read from sysfs.
std::string dev_node_path(int card)
{
    return "/dev/pxb7342-" + std::to_string(card);
}

std::optional<uint16_t> dev_card_base(int card, const std::string& root)
{
    const std::optional<std::string> line =
        first_line_of(root + "/sys/class/misc/pxb7342-" + std::to_string(card) + "/base");
    unsigned base = 0;
    char end = 0;
    // %c catches trailing text: "2c0" converts one item, "2c0z" two, and is refused.
    if (!line || std::sscanf(line->c_str(), "%x%c", &base, &end) != 1 || !card_facts::valid_switch_base(base))
        return std::nullopt;
    return static_cast<uint16_t>(base);
}
