/* SPDX-License-Identifier: MIT */
/* A program of one's own whose functions happen to bear names the kit's
   library uses inside: they are this program's, and the kit keeps its own
   signal handling and terminal output. It draws a frame and waits for a key. */
#include <pxb7342/cardio.h>
#include <pxb7342/textcon.h>

static int signals_counted;

void on_signal(int signal_number)
{
    signals_counted += signal_number;
}

int capture_char(int c)
{
    return c + signals_counted;
}

int main(void)
{
    if (_7342_Init(0, 0x2C0) != STATUS_OK)
        return 1;
    init_screen();
    hide_cursor();
    draw_box(3, 5, 10, 12, 70, 31);
    put_centered(8, "own names", 31);
    put_centered(24, "Press any key", 112);
    read_key();
    restore_cursor();
    fill_area(24, 0, 24, 79, 7);
    return capture_char(0);
}
