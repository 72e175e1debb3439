// SPDX-License-Identifier: MIT
// The panel's terminal: curses mode on the alternate screen for the panel's
// lifetime (given back by the signal guard on any signal that ends the
// process), the glyphs it can show, and the drawing helpers.
#pragma once

#include "panel_palette.h"
#include "signal_guard.h"

#include <string>

#include <curses.h>

namespace sim::panel_terminal {

struct Glyphs {
    const char* lamp_on;
    const char* lamp_off;
    const char* levels[8];   // strip chart, low to high
    const char* eighths[8];  // bar: a full block, then the partial ones
};

// Curses mode and the mouse, given back at the end, and by the signal guard
// whose restore is `guard` (its handlers installed) on a signal. Throws
// PanelError.
class CursesTerminal {
public:
    explicit CursesTerminal(CrashRestore& guard);
    ~CursesTerminal();
    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    const Glyphs& glyphs() const;

private:
    CrashRestore& guard_;
    SCREEN* screen_ = nullptr;
    bool unicode_ = false;
};

std::string hex(unsigned value, int digits);
// Text at (row, col); plain text is cut at the right edge.
void put(int row, int col, const std::string& text, attr_t attr = A_NORMAL);

}  // namespace sim::panel_terminal
