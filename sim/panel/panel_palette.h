// SPDX-License-Identifier: MIT
// The panel's colours: what each of its roles is drawn in, chosen to read on
// a dark and a light terminal alike.
#pragma once

#include <curses.h>

namespace sim::panel_terminal {

enum Colour : short { LAMP = 1, FAULT, TITLE, BAR, DIM };

// Once curses is started: the colour pairs the terminal can show exactly,
// or none.
void set_up_colours();
// The attributes that draw a role: its colour pair where the terminal has
// the panel's colours, else bold or reverse video for what stands out.
attr_t colour(Colour c);

}  // namespace sim::panel_terminal
