// SPDX-License-Identifier: MIT
#include "panel_palette.h"

#include <cstdint>

#include <term.h>

namespace sim::panel_terminal {

namespace {

// A colour of xterm's 256-colour palette, by its number there and its RGB
// (the same colour on a direct-colour terminal). No themes redefine the
// numbers from 16 on, as they do 0-15.
struct Ink {
    short index;  // -1: the terminal's own colour
    uint32_t rgb;
};
constexpr Ink OWN{-1, 0};

// Text drawn on the terminal's own background has a colour whose relative
// luminance lies between black's and white's such that it stands at 4.5:1
// or more from both: the user's theme, light or dark, stays. Where a role
// needs a colour that cannot do that (the title's band, the bars' yellow),
// it brings its own background.
struct Role {
    Ink fg, bg;
    attr_t plain;  // without the panel's colours
};
constexpr Role ROLES[] = {
    {},
    /* LAMP  */ {{29, 0x00875F}, OWN, A_BOLD},                 // 4.6:1 on black, 4.5:1 on white
    /* FAULT */ {{131, 0xAF5F5F}, OWN, A_BOLD},                // 4.6:1, 4.5:1
    /* TITLE */ {{16, 0x000000}, {44, 0x00D7D7}, A_REVERSE},   // 11.7:1
    /* BAR   */ {{220, 0xFFD700}, {236, 0x303030}, A_NORMAL},  // 9.4:1 in its trough
    /* DIM   */ {{243, 0x767676}, OWN, A_NORMAL},              // 4.6:1, 4.5:1
};

enum class Depth { none, indexed256, direct };
Depth depth = Depth::none;

// Direct-colour terminals take colour numbers below 8 as palette entries
// 0-7, which themes redefine: black goes out one step of green above it.
int direct(const Ink& ink)
{
    if (ink.index < 0)
        return -1;
    return ink.rgb < 8 ? 0x000100 : static_cast<int>(ink.rgb);
}

}  // namespace

void set_up_colours()
{
    depth = Depth::none;
    // A terminal of 8 or 16 colours shows them from its own palette, whose
    // colours the panel cannot know: it draws in the terminal's own colours
    // then, with bold and reverse video where something must stand out.
    // Colours are not even started then, so that nothing but the
    // terminal's own colours goes out.
    const int colours = tigetnum("colors");
    if (!has_colors() || colours < 256 || tigetnum("pairs") <= DIM || start_color() != OK)
        return;
    use_default_colors();
    depth = colours >= 0x1000000 ? Depth::direct : Depth::indexed256;
    for (short pair = LAMP; pair <= DIM; ++pair) {
        const Role& role = ROLES[pair];
        if (depth == Depth::direct)
            init_extended_pair(pair, direct(role.fg), direct(role.bg));
        else
            init_pair(pair, role.fg.index, role.bg.index);
    }
}

attr_t colour(Colour c)
{
    return depth == Depth::none ? ROLES[c].plain : COLOR_PAIR(c);
}

}  // namespace sim::panel_terminal
