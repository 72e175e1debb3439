// SPDX-License-Identifier: MIT
// The baseline of the responsiveness benchmark: the function-testing screen
// as a plain ncurses program would do it. It paints the cells of a screen
// dump, then every 2 ms (getch with a timeout) reads the input ports of a
// simulated card and redraws the sixteen input bits that changed; Space
// toggles output bit 0 (the loopback brings it back on input bit 0) and
// shows it at once; q ends it.
//
//   plain_poller DUMP CARD
#include "card_facts.h"
#include "plain_painter.h"
#include "sim_card.h"

#include <curses.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint16_t BASE = card_facts::DEFAULT_BASE;
constexpr int FIRST_ROW = 4, INPUT_COLUMN = 5, OUTPUT_COLUMN = 26;

void show_bit(int row, int column, bool on)
{
    const chtype held = mvinch(row, column);
    mvaddch(row, column, (held & ~A_CHARTEXT) | (on ? '1' : '0'));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> cells{std::istreambuf_iterator<char>(in), {}};
    if (cells.size() != 4000)
        return 2;
    sim::Card card = sim::Card::open(argv[2]);
    paint_with_plain_ncurses(cells);
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    timeout(2);
    uint8_t outputs = 0;
    card.write(BASE + card_facts::OFFSET_DO_PORT0, outputs);
    int shown = -1;
    for (;;) {
        const int key = getch();
        if (key == 'q')
            break;
        if (key == ' ') {
            outputs ^= 1;
            card.write(BASE + card_facts::OFFSET_DO_PORT0, outputs);
            show_bit(FIRST_ROW, OUTPUT_COLUMN, outputs & 1);
        }
        const int word = card.read(BASE + card_facts::OFFSET_DI_PORT0) |
                         card.read(BASE + card_facts::OFFSET_DI_PORT1) << 8;
        for (int bit = 0; bit < 16; ++bit)
            if (shown < 0 || ((word ^ shown) >> bit & 1))
                show_bit(FIRST_ROW + bit, INPUT_COLUMN, word >> bit & 1);
        shown = word;
        refresh();
    }
    end_plain_ncurses();
    return 0;
}
