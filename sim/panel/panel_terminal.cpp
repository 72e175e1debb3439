// SPDX-License-Identifier: MIT
#include "panel_terminal.h"

#include "panel.h"
#include "terminal_reset.h"
#include "value_text.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <term.h>

namespace sim {

namespace {

using namespace panel_terminal;

constexpr Glyphs UNICODE_GLYPHS = {
    "\u25CF",
    "\u25CB",
    {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"},
    {"\u2588", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"},
};
constexpr Glyphs ASCII_GLYPHS = {
    "*",
    ".",
    {"_", "_", ".", ".", "-", "-", "'", "'"},
    {"#", " ", " ", " ", " ", " ", " ", " "},
};

}  // namespace

namespace panel_terminal {

CursesTerminal::CursesTerminal(CrashRestore& guard) : guard_(guard)
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw PanelError("panel needs a terminal on standard input and output");
    std::setlocale(LC_ALL, "");
    termios modes{};
    const bool modes_saved = ::tcgetattr(STDIN_FILENO, &modes) == 0;
    const char* term = std::getenv("TERM");
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_)
        throw PanelError("cannot use the terminal type " + quoted_value(term ? term : ""));
    set_term(screen_);
    const char* place = tigetstr("cup");
    if (!place || place == reinterpret_cast<const char*>(-1)) {
        endwin();
        delscreen(screen_);
        throw PanelError(std::string("the terminal type \"") + (term ? term : "") +
                         "\" cannot place the cursor");
    }
    // As the kit's host does: ncurses flushes its output at every cursor
    // movement until the screen has once been suspended and resumed, so
    // that a frame would go out in dozens of writes instead of one.
    endwin();
    doupdate();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    // A frame goes out whole instead of being cut short whenever a key
    // waits: the keys are read right after it anyway.
    typeahead(-1);
    curs_set(0);
    // The release is asked for too, though only a press acts: ncurses reads
    // on, blocking, after a mouse report that gives no event it was asked
    // for, so a release that arrives on its own would stop the panel until
    // the next byte comes.
    const bool mouse = mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED, nullptr) != 0;
    mouseinterval(0);
    set_up_colours();
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // Everything set above, undone by the signal guard if a signal ends
    // the process while the panel has the terminal.
    arm_terminal_restore(guard_, modes_saved ? &modes : nullptr, terminal_reset_bytes(mouse));
}

CursesTerminal::~CursesTerminal()
{
    endwin();
    disarm_terminal_restore(guard_);
    delscreen(screen_);
}

const Glyphs& CursesTerminal::glyphs() const
{
    return unicode_ ? UNICODE_GLYPHS : ASCII_GLYPHS;
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

void put(int row, int col, const std::string& text, attr_t attr)
{
    if (row < 0 || row >= LINES || col >= COLS)
        return;
    // Plain text is cut at the right edge rather than run on to the next
    // row (a long card name, a long message); glyph rows are laid out to fit.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    int room = COLS - col;
    attron(attr);
    mvaddnstr(row, col, text.c_str(), plain ? std::min(room, static_cast<int>(text.size())) : -1);
    attroff(attr);
}

}  // namespace panel_terminal

}  // namespace sim
