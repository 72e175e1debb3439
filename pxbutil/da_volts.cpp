// SPDX-License-Identifier: MIT
#include "da_volts.h"

#include <float.h>

// Converts voltages to D/A codes and steps them between 0 V and full scale without keeping any
// state; the build stops where long double has another precision, since a truncated code could
// then differ by one.
static_assert(LDBL_MANT_DIG == 64, "pxbutil needs long double to be the x87 80-bit extended format "
                                   "(64-bit significand) for exact D/A codes");

const double COARSE_STEP = 0.1;
const double FINE_STEP = 0.01;

namespace {

const float VOLTS_PER_RANGE = 5.0f;
const float LARGEST_CODE = 4095.0f;

typedef long double Extended;

Extended full_scale(uint16_t da_range)
{
    return static_cast<Extended>(static_cast<uint16_t>(da_range + 1)) * VOLTS_PER_RANGE;
}

}  // namespace

uint16_t da_code(float volts, uint16_t da_range)
{
    // At da_range 0, 2.5 V gives 0.5, then 0.5, then 2047.5, and so code 2047. Each operation
    // rounds, so merging them could change a code.
    Extended q1 = static_cast<Extended>(volts) / static_cast<Extended>(VOLTS_PER_RANGE);
    Extended q2 = q1 / static_cast<Extended>(static_cast<uint16_t>(da_range + 1));
    Extended q3 = q2 * static_cast<Extended>(LARGEST_CODE);
    return static_cast<uint16_t>(static_cast<long>(q3));
}

float raise_volts(float volts, double step, uint16_t da_range)
{
    Extended full = full_scale(da_range);
    // For 5 V and a step of 0.1 the limit is 4.9: 4.85 rises to 4.95, and 4.95 goes to 5.0.
    Extended limit = full - static_cast<Extended>(step);
    if (static_cast<Extended>(volts) < limit)
        return static_cast<float>(static_cast<Extended>(volts) + static_cast<Extended>(step));
    return static_cast<float>(full);
}

float lower_volts(float volts, double step)
{
    if (static_cast<double>(volts) > step)
        return static_cast<float>(static_cast<Extended>(volts) - static_cast<Extended>(step));
    return 0.0f;
}
