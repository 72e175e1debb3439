// SPDX-License-Identifier: MIT
// Numbers typed on a command line or in PXB7342_CARD.
#pragma once

#include "card_facts.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// A decimal or 0x-prefixed hexadecimal number, nothing else around it.
inline std::optional<uint32_t> parse_number(std::string_view text)
{
    uint32_t value = 0;
    if (!card_facts::parse_number(text.data(), text.size(), &value))
        return std::nullopt;
    return value;
}

}  // namespace sim
