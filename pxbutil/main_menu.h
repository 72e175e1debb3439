// SPDX-License-Identifier: MIT
// The utility's title and menu screen.
#pragma once

// The notice centred on row 3 of the title box.
extern const char COPYRIGHT_NOTICE[];

void draw_main_menu(void);
// The menu loop: F3 registers card 0 and opens function testing, Esc ends.
// A refused registration leaves the error line on row 24 and ends the
// program with status 0.
void run_main_menu(void);
