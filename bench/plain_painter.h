// SPDX-License-Identifier: MIT
// A plain ncurses program's paint of an 80 x 25 screen, the baseline of the
// kit's terminal bytes. Apart from the benchmark's own file because curses.h
// and the kit's console both name beep().
#pragma once

#include <vector>

// Opens the terminal and puts the cells (video memory, 4000 bytes) on the
// screen with one mvadd_wch per cell, the colours chosen as the kit chooses
// them. Nothing is sent yet.
void paint_with_plain_ncurses(const std::vector<char>& cells);
void show_plain_ncurses_screen();
void end_plain_ncurses();
