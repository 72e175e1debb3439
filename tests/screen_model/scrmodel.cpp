// SPDX-License-Identifier: MIT
// Draws one case of the text screen's behaviour through the console library,
// for comparing the Linux host's video model with a real BIOS. The first key
// picks the case by its character ('1' to '9'); the program then waits for a
// second key and ends without touching the screen or the cursor again.
#include "textcon.h"

namespace {

void run_on_past_the_last_column()
{
    put_string(3, 78, "ABC", 31);
    put_string(10, 75, "0123456789", 30);
    fill_area(15, 70, 16, 89, 79);
    set_cursor(20, 100);
    put_char_attr('#', 112);
}

void cells_from_2000_on()
{
    fill_area(24, 60, 24, 99, 63);
    put_string(24, 79, "*!", 116);
    set_cursor(25, 0);
    put_char_attr('@', 47);
    put_string(24, 78, "XYZ", 47);
}

void column_minus_one()
{
    put_centered(5, "82 characters, centred at column -1, reach the BIOS as column 255 and run on......", 31);
    put_centered(12, "83 characters also start at column -1: (80 - 83) / 2 truncates toward zero, to -1..",
                 47);
    put_string(20, -1, "AB", 112);
}

void degenerate_boxes()
{
    draw_box(2, 2, 5, 2, 20, 31);    // one row
    draw_box(2, 4, 30, 10, 30, 47);  // one column
    draw_box(2, 4, 40, 4, 40, 79);   // one cell
    draw_box(3, 12, 5, 13, 6, 30);   // two by two
    draw_box(1, 12, 20, 14, 30, 54);
    draw_box(0, 16, 5, 18, 15, 112);
    draw_box(99, 16, 20, 18, 30, 63);
    draw_box(-1, 16, 40, 18, 50, 116);
    draw_box(4, 20, 5, 22, 15, 31);
    draw_box(3, 2, 60, 3, 79, 244);
}

void scrolling()
{
    draw_box(3, 4, 0, 23, 79, 31);
    static const char DIGITS[] = "0123456789";
    char line[] = "line 00 of the window ....................................................";
    for (int16_t row = 5; row <= 22; ++row) {
        line[5] = DIGITS[row / 10];
        line[6] = DIGITS[row % 10];
        put_string(row, 1, line, static_cast<int16_t>(16 + row % 7));
    }
    scroll_window(5, 1, 22, 78, 31, 6);
    scroll_window(8, 10, 15, 40, 47, 7);
    scroll_window(18, 20, 18, 60, 112, 6);
    scroll_window(19, 70, 21, 72, 79, 7);
}

void hidden_cursor()
{
    put_string(10, 10, "The cursor is hidden here.", 7);
    hide_cursor();
    set_cursor(10, 10);
}

void restored_cursor()
{
    hide_cursor();
    put_string(12, 30, "The cursor shows here:", 7);
    restore_cursor();
    set_cursor(12, 53);
}

void control_codes_and_bell()
{
    static const char CONTROLS[] = {1, 7, 8, 9, 10, 13, 26, 27, 127, '\xFF', 0};
    put_string(2, 0, CONTROLS, 31);
    char codes[2] = {0, 0};
    for (int16_t code = 1; code < 256; ++code) {
        codes[0] = static_cast<char>(code);
        put_string(static_cast<int16_t>(4 + code / 32), static_cast<int16_t>(8 + 2 * (code % 32)), codes,
                   static_cast<int16_t>(code));
    }
    set_cursor(3, 3);
    beep();
}

void clear_and_blank_row()
{
    put_string(0, 0, "X", 79);
    fill_area(24, 0, 24, 79, 7);
    fill_area(13, 40, 12, 50, 79);  // top below bottom: no row at all
}

}  // namespace

int main()
{
    KeyCode choice = read_key();
    init_screen();
    switch (choice & 0xFF) {
    case '1':
        run_on_past_the_last_column();
        break;
    case '2':
        cells_from_2000_on();
        break;
    case '3':
        column_minus_one();
        break;
    case '4':
        degenerate_boxes();
        break;
    case '5':
        scrolling();
        break;
    case '6':
        hidden_cursor();
        break;
    case '7':
        restored_cursor();
        break;
    case '8':
        control_codes_and_bell();
        break;
    case '9':
        clear_and_blank_row();
        break;
    default:
        put_string(0, 0, "Keys 1 to 9 pick a case.", 7);
        break;
    }
    read_key();
    return 0;
}
