// SPDX-License-Identifier: MIT
// The panel's terminal: curses mode on the alternate screen for the panel's
// lifetime, the glyphs it can show, the signals that end the panel, and the
// drawing helpers.
#pragma once

#include <csignal>
#include <string>

#include <curses.h>

namespace sim::panel_terminal {

enum Colour : short { LAMP = 1, FAULT, TITLE, BAR, DIM };

struct Glyphs {
    const char* lamp_on;
    const char* lamp_off;
    const char* levels[8];   // strip chart, low to high
    const char* eighths[8];  // bar: a full block, then the partial ones
};

// Set by SIGINT, SIGTERM and SIGHUP while a CursesTerminal lives.
bool quit_requested();

// Curses mode, the mouse and the signal handlers, given back at the end
// (and by restore_terminal_after_crash() on a crash). Throws PanelError.
class CursesTerminal {
public:
    CursesTerminal();
    ~CursesTerminal();
    CursesTerminal(const CursesTerminal&) = delete;
    CursesTerminal& operator=(const CursesTerminal&) = delete;

    const Glyphs& glyphs() const;

private:
    SCREEN* screen_ = nullptr;
    bool unicode_ = false;
    struct sigaction previous_[3]{};
};

std::string hex(unsigned value, int digits);
// Text at (row, col); plain text is cut at the right edge.
void put(int row, int col, const std::string& text, attr_t attr = A_NORMAL);
attr_t colour(Colour c);

}  // namespace sim::panel_terminal
