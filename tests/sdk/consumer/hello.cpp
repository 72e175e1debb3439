// SPDX-License-Identifier: MIT
// A program of one's own in C++ on the installed kit: it writes D/A
// channel 4 and the output word, draws a frame with its argument in it and
// waits for a key.
#include <pxb7342/cardio.h>
#include <pxb7342/textcon.h>
#include <pxb7342/version.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string text = argc > 1 ? argv[1] : "no argument";
    if (_7342_Init(0, 0x2C0) != STATUS_OK) {
        std::printf("no card registered\n");
        return 1;
    }
    _7342_DA(4, 3210);
    const uint16_t word = 0x3CA5;
    _7342_DO(0, uint8_t(word & 0xFF));
    _7342_DO(1, uint8_t(word >> 8));

    init_screen();
    hide_cursor();
    draw_box(2, 3, 10, 12, 70, 47);
    put_centered(8, text.c_str(), 47);
    put_centered(10, "kit " PXB7342_VERSION, 47);
    put_centered(24, "Press any key", 112);
    if (read_key() == KEY_ESC)
        put_centered(24, "Esc", 112);
    restore_cursor();
    fill_area(24, 0, 24, 79, 7);
    return 0;
}
