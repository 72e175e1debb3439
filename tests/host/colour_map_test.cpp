// SPDX-License-Identifier: MIT
// Attributes drawn in the CGA's colours on every kind of terminal.
#include "cga_palette.h"
#include "colour_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

namespace {

struct DepthCase {
    int colours, pairs;
    ColourDepth depth;
};

TEST(ColourDepth, IsTheRichestThatHasPairsEnoughForEveryAttribute)
{
    const DepthCase cases[] = {
        {0x1000000, 0x10000, ColourDepth::direct},
        {256, 0x10000, ColourDepth::indexed256},
        {256, 256, ColourDepth::indexed256},
        {88, 256, ColourDepth::sixteen},
        {16, 256, ColourDepth::sixteen},
        {16, 64, ColourDepth::eight},
        {8, 64, ColourDepth::eight},
        {256, 64, ColourDepth::eight},
        {8, 32, ColourDepth::none},
        {0, 0, ColourDepth::none},
    };
    for (const DepthCase& c : cases)
        EXPECT_EQ(colour_depth_for(c.colours, c.pairs), c.depth) << c.colours << "/" << c.pairs;
}

struct AttrCase {
    uint8_t attr;
    ColourDepth depth;
    TerminalColours colours;
};

TEST(ColourMap, GivesTheTerminalColoursOfAnAttribute)
{
    using D = ColourDepth;
    const AttrCase cases[] = {
        // 256 colours: palette entries 16-255 only.
        {7, D::indexed256, {248, 16}},
        {31, D::indexed256, {231, 19}},
        {112, D::indexed256, {16, 248}},
        {244, D::indexed256, {124, 248, false, false, true}},
        // 16 colours: CGA blue (1) is ANSI blue (4), CGA red (4) is ANSI red (1).
        {0x14, D::sixteen, {1, 4}},
        {30, D::sixteen, {11, 4}},
        {0x3E, D::sixteen, {11, 6}},
        // 8 colours: bright foreground as bold, light grey on black as the
        // terminal's own colours.
        {31, D::eight, {7, 4, true}},
        {7, D::eight, {-1, -1}},
        {15, D::eight, {-1, -1, true}},
        {0x87, D::eight, {-1, -1, false, false, true}},
        {54, D::eight, {3, 6}},
        // Direct colour: the CGA's own RGB values; black must not be 0.
        {0x1E, D::direct, {0xFFFF55, 0x0000AA}},
        {0x06, D::direct, {0xAA5500, 0x000100}},
        // Monochrome: a light grey background is reverse video, a bright
        // foreground bold, any other background the terminal's own.
        {112, D::none, {-1, -1, false, true}},
        {15, D::none, {-1, -1, true, false}},
        {31, D::none, {-1, -1, true, false}},
        {54, D::none, {-1, -1, false, false}},
        {63, D::none, {-1, -1, true, false}},
        {0x74, D::none, {-1, -1, false, true}},
        {0xF4, D::none, {-1, -1, false, true, true}},
    };
    for (const AttrCase& c : cases) {
        const TerminalColours got = terminal_colours(c.attr, c.depth);
        EXPECT_TRUE(got == c.colours)
            << "attr " << int(c.attr) << " depth " << int(c.depth) << ": fg " << got.fg << " bg " << got.bg
            << " bold " << got.bold << " reverse " << got.reverse << " blink " << got.blink;
    }
}

class ColourPairs : public ::testing::TestWithParam<ColourDepth> {};

// Two attributes share a pair exactly when they are drawn in the same
// colours; pairs stay inside the range that gets defined.
TEST_P(ColourPairs, OnePairPerColourCombination)
{
    const ColourDepth depth = GetParam();
    std::map<int, std::tuple<int, int>> colours_of_pair;
    std::map<std::tuple<int, int>, int> pair_of_colours;
    for (int attr = 0; attr < 256; ++attr) {
        const TerminalColours c = terminal_colours(uint8_t(attr), depth);
        const int pair = colour_pair(uint8_t(attr), depth);
        ASSERT_GE(pair, 0);
        ASSERT_LT(pair, colour_pairs_used(depth));
        const auto colours = std::make_tuple(c.fg, c.bg);
        if (pair == 0) {
            EXPECT_EQ(colours, std::make_tuple(-1, -1)) << "attr " << attr;
        }
        auto [it, fresh] = colours_of_pair.emplace(pair, colours);
        EXPECT_EQ(it->second, colours) << "pair " << pair << " attr " << attr;
        auto [jt, fresh2] = pair_of_colours.emplace(colours, pair);
        EXPECT_EQ(jt->second, pair) << "attr " << attr;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ColourPairs,
                         ::testing::Values(ColourDepth::none, ColourDepth::eight, ColourDepth::sixteen,
                                           ColourDepth::indexed256, ColourDepth::direct));

// The xterm palette from entry 16 on: a 6x6x6 cube, then 24 greys.
uint32_t xterm_rgb(int index)
{
    if (index >= 232) {
        const uint32_t grey = 8 + 10 * uint32_t(index - 232);
        return grey << 16 | grey << 8 | grey;
    }
    static constexpr uint32_t level[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
}

int channel_distance(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift : {16, 8, 0})
        worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return worst;
}

TEST(CgaPalette, Xterm256EntriesAreTheNearestOutsideTheThemeColours)
{
    for (int cga = 0; cga < 16; ++cga) {
        const int index = CGA_TO_XTERM256[cga];
        ASSERT_GE(index, 16) << "entries 0-15 belong to the user's theme";
        const int distance = channel_distance(CGA_RGB[cga], xterm_rgb(index));
        EXPECT_LE(distance, 10) << "CGA colour " << cga;
        for (int other = 16; other < 256; ++other)
            EXPECT_GE(channel_distance(CGA_RGB[cga], xterm_rgb(other)), distance)
                << "CGA colour " << cga << ": xterm " << other << " is nearer than " << index;
    }
}

TEST(CgaPalette, AnsiOrderSwapsRedAndBlueAndKeepsBrightness)
{
    const int ansi_of_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int cga = 0; cga < 8; ++cga) {
        EXPECT_EQ(CGA_TO_ANSI[cga], ansi_of_cga[cga]);
        EXPECT_EQ(CGA_TO_ANSI[cga + 8], ansi_of_cga[cga] + 8);
    }
}

}  // namespace
