// SPDX-License-Identifier: MIT
// Voltage arithmetic of the D/A panel. Voltages are single precision, the
// steps double precision, and every intermediate result is computed in the
// x87 80-bit extended format, rounded to nearest, so that the codes sent to
// the card are the same on Linux as on a PC under DOS.
#pragma once

#include <stdint.h>

extern const double COARSE_STEP;  // 0.1 V, PgUp/PgDn
extern const double FINE_STEP;    // 0.01 V, Ins/Del

// The D/A code of a voltage: volts / 5.0 / (da_range + 1) x 4095.0,
// truncated toward zero; the low 16 bits.
uint16_t da_code(float volts, uint16_t da_range);
// One step up, clamped to the full scale (which it sets exactly once within a
// step of it).
float raise_volts(float volts, double step, uint16_t da_range);
// One step down, clamped to 0.0.
float lower_volts(float volts, double step);
