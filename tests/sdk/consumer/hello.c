// SPDX-License-Identifier: MIT
// A program of one's own in C99 on the installed kit: it writes D/A
// channel 1 and the output word, draws a frame with its argument in it and
// waits for a key.
#include <stdio.h>

#include <pxb7342/cardio.h>
#include <pxb7342/textcon.h>

int main(int argc, char** argv)
{
    const char* text = argc > 1 ? argv[1] : "no argument";
    if (_7342_Init(0, 0x2C0) != STATUS_OK) {
        printf("no card registered\n");
        return 1;
    }
    _7342_DA(1, 1234);
    _7342_DO(0, 0x5A);
    _7342_DO(1, 0xC3);

    init_screen();
    hide_cursor();
    draw_box(3, 5, 10, 12, 70, 31);
    put_centered(8, text, 31);
    put_centered(24, "Press any key", 112);
    read_key();
    restore_cursor();
    fill_area(24, 0, 24, 79, 7);
    return 0;
}
