// SPDX-License-Identifier: MIT
#include "main_menu.h"

#include <stdlib.h>

#include "cardio.h"
#include "function_screen.h"
#include "function_testing.h"
#include "settings.h"
#include "textcon.h"

// Draws the menu and runs its key loop, which hands the screen to function testing and draws the
// menu again afterwards. The caller draws the first menu, as the loop begins by waiting for a key.
const char COPYRIGHT_NOTICE[] = "Copyright (C) 2026 The PXB-7342 Kit Authors";

namespace {

const char TITLE[] = "****** PXB-7342 Utility Rev. 3.00 ******";
const char MENU_PROMPT[] = ">>> Select function key F3, or press <Esc> to quit. <<<";
const char INIT_ERROR[] = "PXB-7342 Initialization Error !!";
const int16_t CARD = 0;

void end_with_init_error()
{
    restore_cursor();
    // Clears the longer menu prompt, whose remains would otherwise surround the error text.
    fill_area(24, 0, 24, 79, 7);
    put_string(24, 0, INIT_ERROR, 7);
    exit(0);
}

}  // namespace

void draw_main_menu(void)
{
    fill_area(0, 0, 24, 79, 1);
    draw_box(2, 0, 0, 4, 79, 47);
    draw_box(3, 5, 0, 23, 79, 31);
    show_prompt(MENU_PROMPT);
    put_centered(1, TITLE, 47);
    put_centered(3, COPYRIGHT_NOTICE, 47);
    put_string(8, 25, "<F3> : Function testing.", 31);
    put_string(10, 25, "<Esc>: Quit.", 31);
}

void run_main_menu(void)
{
    KeyCode key;
    do {
        key = read_key();
        if (key == KEY_F3) {
            // Registration is repeated on every F3, before the test screen touches the card.
            if (_7342_Init(CARD, static_cast<int16_t>(settings.base_address)) != STATUS_OK)
                end_with_init_error();
            function_testing();
            draw_main_menu();
        }
    } while (key != KEY_ESC);
}
