// SPDX-License-Identifier: MIT
// The D/A panel's arithmetic against the figures of the PC program: single
// precision voltages stepped in double-precision steps through the 80-bit
// extended format, codes truncated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "da_volts.h"

namespace {

std::string digits(float v, const char* format = "%.8g")
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<double>(v));
    return text;
}

// Each pass feeds the single precision result into the next step, so the rounding errors add up as
// they do under repeated key presses. The 0 selects the 5 V range.
float raise_times(float v, double step, int times)
{
    for (int i = 0; i < times; ++i)
        v = raise_volts(v, step, 0);
    return v;
}

TEST(DaVolts, CodesOfVoltages)
{
    struct Case {
        float volts;
        uint16_t code;
    };
    // Truncation shows where the product is not whole: 2.5 V gives 2047.5 and so 2047, 0.1 V gives
    // 81.9 and so 81.
    const Case cases[] = {{0.0f, 0}, {1.0f, 819}, {2.5f, 2047}, {5.0f, 4095}, {0.01f, 8}, {0.1f, 81}};
    for (const Case& c : cases)
        EXPECT_EQ(da_code(c.volts, 0), c.code) << c.volts << " V";
}

TEST(DaVolts, CoarseStepsDriftBelowTheFullScaleUntilTheClamp)
{
    // Fifty steps of 0.1 V end just short of 5 V. The text rounds up to 5.00, but the code, about
    // 4094.998, is cut to 4094; only the next step reaches the clamp and 4095.
    float v = raise_times(0.0f, COARSE_STEP, 50);
    EXPECT_EQ(digits(v), "4.9999976");
    EXPECT_EQ(digits(v, "%6.2f"), "  5.00");
    EXPECT_EQ(da_code(v, 0), 4094);

    v = raise_volts(v, COARSE_STEP, 0);
    EXPECT_EQ(v, 5.0f);
    EXPECT_EQ(da_code(v, 0), 4095);
    EXPECT_EQ(raise_volts(v, COARSE_STEP, 0), 5.0f);
}

TEST(DaVolts, FineStepsDriftToo)
{
    float v = raise_times(0.0f, FINE_STEP, 100);
    EXPECT_EQ(digits(v), "0.99999934");
    EXPECT_EQ(digits(v, "%6.2f"), "  1.00");
    EXPECT_EQ(da_code(v, 0), 818);

    v = raise_times(0.0f, FINE_STEP, 499);
    EXPECT_EQ(digits(v), "4.9900193");
    EXPECT_EQ(raise_volts(v, FINE_STEP, 0), 5.0f);

    v = raise_times(0.0f, FINE_STEP, 495);
    EXPECT_EQ(digits(v), "4.9500184");
    EXPECT_EQ(raise_volts(v, COARSE_STEP, 0), 5.0f);
}

TEST(DaVolts, SteppingDownStopsExactlyAtZero)
{
    // The single nearest to 0.1 lies above the double 0.1, so one step down leaves a tiny rest
    // instead of zero. A second step would go below zero and is stopped there.
    float up = raise_volts(0.0f, COARSE_STEP, 0);
    EXPECT_EQ(digits(up, "%.11f"), "0.10000000149");
    EXPECT_EQ(da_code(up, 0), 81);
    float down = lower_volts(up, COARSE_STEP);
    EXPECT_EQ(digits(down, "%.3g"), "1.49e-09");
    EXPECT_EQ(digits(down, "%6.2f"), "  0.00");
    EXPECT_EQ(da_code(down, 0), 0);
    EXPECT_EQ(lower_volts(down, COARSE_STEP), 0.0f);

    float fine = raise_volts(0.0f, FINE_STEP, 0);
    EXPECT_EQ(digits(fine, "%.10f"), "0.0099999998");
    EXPECT_EQ(da_code(fine, 0), 8);
    // The single nearest 0.01 is below the double 0.01, so Del clears it.
    EXPECT_EQ(lower_volts(fine, FINE_STEP), 0.0f);
    EXPECT_EQ(lower_volts(0.0f, FINE_STEP), 0.0f);
}

TEST(DaVolts, RangeWidensTheFullScale)
{
    // Range 1 has 10 V as its full scale, so 5 V is now half of it: 2047.5, cut to 2047.
    EXPECT_EQ(da_code(10.0f, 1), 4095);
    EXPECT_EQ(da_code(5.0f, 1), 2047);
    EXPECT_EQ(raise_volts(9.95f, COARSE_STEP, 1), 10.0f);
}

}  // namespace
