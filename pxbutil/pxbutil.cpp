// SPDX-License-Identifier: MIT
// pxbutil: the PXB-7342 card utility. A title and menu screen; F3 opens the
// function-testing screen with live inputs, output bits and D/A voltages.
#include "main_menu.h"
#include "textcon.h"

int main()
{
    init_screen();
    hide_cursor();
    draw_main_menu();
    run_main_menu();
    restore_cursor();
    fill_area(24, 0, 24, 79, 7);
    return 0;
}
