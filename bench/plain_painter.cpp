// SPDX-License-Identifier: MIT
#include "plain_painter.h"

#include "colour_map.h"
#include "cp437.h"

#include <clocale>
#include <cstdint>
#include <curses.h>

void paint_with_plain_ncurses(const std::vector<char>& cells)
{
    // newterm reads the locale to decide how wide characters are encoded, so UTF-8 must be set
    // first.
    std::setlocale(LC_ALL, "C.UTF-8");
    set_term(newterm(nullptr, stdout, stdin));
    ColourDepth depth = ColourDepth::none;
    if (has_colors() && start_color() == OK) {
        use_default_colors();
        depth = colour_depth_for(COLORS, COLOR_PAIRS);
    }
    curs_set(0);
    for (int i = 0; i < 2000; ++i) {
        // Each cell is a character byte followed by its attribute byte: cell 85 is bytes 170 and
        // 171, drawn at row 1, column 5.
        const uint8_t code = uint8_t(cells[2 * i]), attr = uint8_t(cells[2 * i + 1]);
        const TerminalColours c = terminal_colours(attr, depth);
        const int pair = colour_pair(attr, depth);
        // Pair 0 is the terminal's own default colours and is not redefined; it is also what a
        // terminal without colours ends up using.
        if (pair > 0 && attr < 128)
            init_extended_pair(pair, c.fg, c.bg);
        const wchar_t glyph[2] = {wchar_t(CP437_TO_UNICODE[code]), 0};
        cchar_t cell;
        setcchar(&cell, glyph, (c.bold ? A_BOLD : 0) | (c.reverse ? A_REVERSE : 0) | (c.blink ? A_BLINK : 0),
                 short(pair), nullptr);
        mvadd_wch(i / 80, i % 80, &cell);
    }
}

void show_plain_ncurses_screen()
{
    refresh();
}

void end_plain_ncurses()
{
    endwin();
}
