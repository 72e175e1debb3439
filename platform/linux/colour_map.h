// SPDX-License-Identifier: MIT
// How a text attribute is drawn on a terminal of a given colour depth.
#pragma once

#include <cstdint>

enum class ColourDepth {
    none,        // monochrome: bold, reverse (a light grey background) and blink
    eight,       // ANSI 0-7; a bright foreground is drawn bold
    sixteen,     // ANSI 0-15
    indexed256,  // the xterm palette, entries 16-255 only
    direct,      // 24-bit RGB values as colour numbers
};

// The richest depth that a terminal with `colours` colours and `pairs`
// colour pairs can show every attribute in.
ColourDepth colour_depth_for(int colours, int pairs);

// Colours of one attribute. fg/bg are colour numbers of the depth (RGB
// values for direct); -1 is the terminal's default colour.
struct TerminalColours {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool reverse = false;
    bool blink = false;
    friend bool operator==(const TerminalColours&, const TerminalColours&) = default;
};

TerminalColours terminal_colours(uint8_t attr, ColourDepth depth);

// The colour pair an attribute is drawn with. Pair 0 is the terminal's
// default colours; on eight colours (64 pairs, pair 0 included) light grey
// on black takes it, on monochrome every attribute does.
int colour_pair(uint8_t attr, ColourDepth depth);

// The number of pairs that must be defined, 1 to this - 1.
int colour_pairs_used(ColourDepth depth);
