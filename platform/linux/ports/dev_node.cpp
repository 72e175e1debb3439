// SPDX-License-Identifier: MIT
#include "dev_node.h"

#include "card_facts.h"
#include "card_selection.h"

#include <cstdio>
#include <fstream>

namespace {

constexpr const char* NODE_NAME = "pxb7342-";

bool overlaps(unsigned first, unsigned last, uint16_t base)
{
    return first <= base + card_facts::PORT_COUNT - 1u && last >= base;
}

std::optional<unsigned> hex_line(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    unsigned value = 0;
    char end = 0;
    if (!std::getline(file, line) || std::sscanf(line.c_str(), "%x%c", &value, &end) != 1)
        return std::nullopt;
    return value;
}

}  // namespace

std::string dev_node_path(int card)
{
    return "/dev/" + std::string(NODE_NAME) + std::to_string(card);
}

std::optional<uint16_t> dev_card_base(int card, const std::string& root)
{
    auto base = hex_line(root + "/sys/class/misc/" + NODE_NAME + std::to_string(card) + "/base");
    if (!base || !card_facts::valid_switch_base(*base))
        return std::nullopt;
    return static_cast<uint16_t>(*base);
}

std::optional<int> driver_card_at(uint16_t base, const std::string& root)
{
    for (int card = 0; card < DEV_CARDS; ++card)
        if (auto first = dev_card_base(card, root); first && overlaps(*first, *first + 15u, base))
            return card;
    // "  02c0-02cf : pxb7342-0"
    std::ifstream ioports(root + "/proc/ioports");
    for (std::string line; std::getline(ioports, line);) {
        unsigned first = 0, last = 0;
        int card = -1;
        if (std::sscanf(line.c_str(), " %x-%x : pxb7342-%d", &first, &last, &card) == 3 && last != 0 &&
            card >= 0 && card < DEV_CARDS && overlaps(first, last, base))
            return card;
    }
    return std::nullopt;
}
