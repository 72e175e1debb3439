// SPDX-License-Identifier: MIT
#include "colour_map.h"

#include "cga_palette.h"

namespace {

// Direct-colour terminfo entries send colour numbers below 8 as the palette
// entries 0-7, which themes redefine; black goes out as 0x000100 instead,
// one step of green that no eye sees.
constexpr uint32_t direct_rgb(int cga)
{
    return CGA_RGB[cga] < 8 ? 0x000100 : CGA_RGB[cga];
}

}  // namespace

ColourDepth colour_depth_for(int colours, int pairs)
{
    if (colours >= 0x1000000 && pairs >= 129)
        return ColourDepth::direct;
    if (colours >= 256 && pairs >= 129)
        return ColourDepth::indexed256;
    if (colours >= 16 && pairs >= 129)
        return ColourDepth::sixteen;
    if (colours >= 8 && pairs >= 64)
        return ColourDepth::eight;
    return ColourDepth::none;
}

TerminalColours terminal_colours(uint8_t attr, ColourDepth depth)
{
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    TerminalColours c;
    c.blink = (attr & 0x80) != 0;
    switch (depth) {
    case ColourDepth::none:
        // As a monochrome adapter shows them: light grey behind the text
        // (the selection, 0x70, and the prompt rows) is reverse video, a
        // bright foreground is bold, every other background is the
        // terminal's own.
        c.bold = fg >= 8;
        c.reverse = bg == 7;
        break;
    case ColourDepth::eight:
        c.bold = fg >= 8;
        if ((fg & 7) == 7 && bg == 0)
            break;  // pair 0: the terminal's own colours
        c.fg = CGA_TO_ANSI[fg & 7];
        c.bg = CGA_TO_ANSI[bg];
        break;
    case ColourDepth::sixteen:
        c.fg = CGA_TO_ANSI[fg];
        c.bg = CGA_TO_ANSI[bg];
        break;
    case ColourDepth::indexed256:
        c.fg = CGA_TO_XTERM256[fg];
        c.bg = CGA_TO_XTERM256[bg];
        break;
    case ColourDepth::direct:
        c.fg = int(direct_rgb(fg));
        c.bg = int(direct_rgb(bg));
        break;
    }
    return c;
}

int colour_pair(uint8_t attr, ColourDepth depth)
{
    switch (depth) {
    case ColourDepth::none:
        return 0;
    case ColourDepth::eight: {
        // 64 combinations in pairs 0-63: light grey on black (7) and black
        // on black (0) trade places.
        const int index = (attr & 0x07) + 8 * ((attr >> 4) & 0x07);
        return index == 7 ? 0 : index == 0 ? 7 : index;
    }
    default:
        return 1 + (attr & 0x7F);
    }
}

int colour_pairs_used(ColourDepth depth)
{
    switch (depth) {
    case ColourDepth::none:
        return 1;
    case ColourDepth::eight:
        return 64;
    default:
        return 129;
    }
}
