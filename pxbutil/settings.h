// SPDX-License-Identifier: MIT
// The utility's settings: what it remembers of the card for the whole run.
#pragma once

#include <stdint.h>

struct UtilitySettings {
    uint16_t base_address;  // I/O base address of card 0
    uint16_t da_range;      // full scale of every channel: 5.0 V x (da_range + 1)
    uint16_t do_value;      // digital-output word; port 0 bits 0-7, port 1 bits 8-15
    float da_volts[6];      // voltage set for each D/A channel, 0.0 to full scale
};

extern UtilitySettings settings;

enum TestMode : int16_t {
    MODE_DO = 0,  // keys act on the sixteen output bits
    MODE_DA = 1,  // keys act on the six D/A channels
};
