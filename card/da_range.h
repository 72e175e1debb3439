// SPDX-License-Identifier: MIT
// The output range of a D/A channel, as its jumper sets it, and what a meter
// on the channel's output reads for a code:
//   uni      0 V at code 0 to +5 V at 4095 (the card as it leaves the
//            factory, and as the demonstrations expect it);
//   bi       -5 V at code 0, 0 V at 2048, +5 V at 4096 (+4.998 V at 4095);
//   current  a current output, 0 mA at code 0 to 20 mA at 4095.
// Plain constexpr arithmetic: it builds for DOS as well.
#pragma once

#include "da_scale.h"

#include <stddef.h>
#include <stdint.h>

namespace card_facts {

enum DaRange : uint8_t { DA_UNIPOLAR = 0, DA_BIPOLAR = 1, DA_CURRENT = 2 };
constexpr int DA_RANGES = 3;

// "uni", "bi", "current": the jumper's words on the command line.
constexpr const char* da_range_name(DaRange range)
{
    return range == DA_BIPOLAR ? "bi" : range == DA_CURRENT ? "current" : "uni";
}

// The range named by text ("uni", "bi" or "current"); false for any other.
constexpr bool parse_da_range(const char* text, size_t length, DaRange* range)
{
    for (int r = 0; r < DA_RANGES; ++r) {
        const char* name = da_range_name(static_cast<DaRange>(r));
        size_t n = 0;
        while (name[n] != '\0' && n < length && name[n] == text[n])
            ++n;
        if (name[n] == '\0' && n == length) {
            *range = static_cast<DaRange>(r);
            return true;
        }
    }
    return false;
}

// What a meter reads: volts for uni and bi, milliamperes for current.
constexpr double da_meter_value(uint16_t code, DaRange range)
{
    return range == DA_BIPOLAR   ? (static_cast<double>(code) - 2048.0) * 5.0 / 2048.0
           : range == DA_CURRENT ? code * 20.0 / 4095.0
                                 : da_volts(code);
}

// "V" or "mA".
constexpr const char* da_meter_unit(DaRange range)
{
    return range == DA_CURRENT ? "mA" : "V";
}

}  // namespace card_facts
