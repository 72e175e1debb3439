// SPDX-License-Identifier: MIT
// The D/A channels' scale, one rule for every tool that turns a code into
// volts or back: 12-bit codes over the card's 0-5 V output, code 0 at 0 V
// and code 4095 at full scale. Plain constexpr arithmetic: it builds for DOS
// as well.
#pragma once

#include <stdint.h>

namespace card_facts {

constexpr uint16_t DA_CODE_MAX = 4095;
constexpr double DA_FULL_SCALE_VOLTS = 5.0;

constexpr double da_volts(uint16_t code)
{
    return code * DA_FULL_SCALE_VOLTS / DA_CODE_MAX;
}

// The nearest code, halves up, for 0 <= volts <= full scale.
constexpr uint16_t da_code(double volts)
{
    return static_cast<uint16_t>(volts * DA_CODE_MAX / DA_FULL_SCALE_VOLTS + 0.5);
}

// da_volts in whole millivolts, rounded, for a build without floating-point
// printing.
constexpr uint32_t da_millivolts(uint16_t code)
{
    return (code * 5000u + DA_CODE_MAX / 2) / DA_CODE_MAX;
}

}  // namespace card_facts
