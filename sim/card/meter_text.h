// SPDX-License-Identifier: MIT
// What a meter on a D/A output reads, as pxbsim show and the panel print
// it: " 5.000 V", "-5.000 V", "20.00 mA", eight characters whatever the
// jumper.
#pragma once

#include "da_range.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string meter_text(uint16_t code, card_facts::DaRange range)
{
    char text[24];
    const double value = card_facts::da_meter_value(code, range);
    if (range == card_facts::DA_CURRENT)
        std::snprintf(text, sizeof text, "%5.2f mA", value);
    else if (range == card_facts::DA_BIPOLAR)
        std::snprintf(text, sizeof text, "%+6.3f V", value);
    else
        std::snprintf(text, sizeof text, "%6.3f V", value);
    return text;
}

}  // namespace sim
