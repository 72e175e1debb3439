// SPDX-License-Identifier: MIT
#include "textcon.h"

#include <string.h>

#include "pc.h"

namespace {

// Text-mode screen and keyboard helpers layered over thin BIOS and DOS calls. draw_box builds on
// fill_area and put_string, and put_string places each character through set_cursor and
// put_char_attr. The BIOS cursor is the state they share: character writes land wherever it was
// last set, so a cursor move has to come before each write, and callers find the cursor moved
// afterwards.
const uint8_t PAGE = 0;
const uint8_t BLANK = 32;
const uint8_t BELL = 7;
const uint8_t MODE_MONOCHROME = 7;
const uint16_t SCREEN_CELLS = 2000;
const int16_t SCREEN_COLUMNS = 80;

// Keeps the low eight bits, so values outside a byte wrap instead of clamping: 256 becomes 0 and
// -1 becomes 255.
uint8_t low_byte(int16_t value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// Eight texts per style: top-left, top-right, bottom-left, bottom-right,
// top edge, bottom edge, left side, right side.
enum { TOP_LEFT, TOP_RIGHT, BOTTOM_LEFT, BOTTOM_RIGHT, TOP_EDGE, BOTTOM_EDGE, LEFT_SIDE, RIGHT_SIDE };

const char* const FRAME_STYLES[5][8] = {
    {"", "", "", "", "", "", "", ""},
    {"\xDB", "\xDB", "\xDB", "\xDB", "\xDF", "\xDC", "\xDB", "\xDB"},
    {"\xDA", "\xBF", "\xC0", "\xD9", "\xC4", "\xC4", "\xB3", "\xB3"},
    {"\xC9", "\xBB", "\xC8", "\xBC", "\xCD", "\xCD", "\xBA", "\xBA"},
    {"\xDA", "\xBF", "\xC0", "\xD9", "\xC4", "\xC4", "\xB3", "\xB3"},
};
const int16_t FALLBACK_STYLE = 4;

}  // namespace

KeyCode read_key(void)
{
    return bios_read_key();
}

int16_t key_ready(void)
{
    return dos_input_ready() != 0 ? 1 : 0;
}

void flush_keys(void)
{
    // Testing key_ready before each read means read_key runs only while input is reported, so the
    // loop ends once nothing is pending.
    while (key_ready())
        read_key();
}

KeyCode wait_key(void)
{
    while (!key_ready()) {
    }
    return read_key();
}

void beep(void)
{
    bios_teletype(BELL, 0);
}

uint8_t get_video_mode(void)
{
    return bios_get_video_mode();
}

void set_cursor(int16_t row, int16_t column)
{
    bios_set_cursor_position(PAGE, low_byte(row), low_byte(column));
}

void put_char_attr(int16_t character, int16_t attr)
{
    bios_write_char_attr(PAGE, low_byte(character), low_byte(attr), 1);
}

void put_string(int16_t row, int16_t column, const char* text, int16_t attr)
{
    for (const char* c = text; *c != '\0'; ++c) {
        // The BIOS character write leaves the cursor in place, so it is set again for each cell.
        set_cursor(row, column);
        put_char_attr(static_cast<uint8_t>(*c), attr);
        ++column;
    }
}

void put_centered(int16_t row, const char* text, int16_t attr)
{
    int16_t length = static_cast<int16_t>(strlen(text));
    // An 11-character text gives (80 - 11) / 2 = 34, so the odd spare cell falls on the right.
    int16_t column = static_cast<int16_t>((SCREEN_COLUMNS - length) / 2);
    put_string(row, column, text, attr);
}

void fill_area(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr)
{
    // Both edges are inclusive: left 10 and right 19 make 10 cells, written with one BIOS call per
    // row.
    int16_t count = static_cast<int16_t>(right - left + 1);
    for (int16_t row = top; row <= bottom; ++row) {
        set_cursor(row, left);
        bios_write_char_attr(PAGE, BLANK, low_byte(attr), static_cast<uint16_t>(count));
    }
}

void draw_box(int16_t style, int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr)
{
    // The fill covers the border cells too, so it has to come before the frame or it would erase
    // it.
    fill_area(top, left, bottom, right, attr);
    const char* const* frame = FRAME_STYLES[style >= 0 && style <= 3 ? style : FALLBACK_STYLE];
    for (int16_t column = left; column < right; ++column) {
        put_string(top, column, frame[TOP_EDGE], attr);
        put_string(bottom, column, frame[BOTTOM_EDGE], attr);
    }
    for (int16_t row = top; row <= bottom; ++row) {
        put_string(row, left, frame[LEFT_SIDE], attr);
        put_string(row, right, frame[RIGHT_SIDE], attr);
    }
    // Corners go last because the edge and side loops have already written over these cells.
    put_string(top, left, frame[TOP_LEFT], attr);
    put_string(top, right, frame[TOP_RIGHT], attr);
    put_string(bottom, left, frame[BOTTOM_LEFT], attr);
    put_string(bottom, right, frame[BOTTOM_RIGHT], attr);
}

void init_screen(void)
{
    set_cursor(0, 0);
    // 2000 cells from the home position cover 80 columns by 25 rows.
    bios_write_char_attr(PAGE, BLANK, 7, SCREEN_CELLS);
}

void hide_cursor(void)
{
    // A start line beyond the end line leaves no cursor to show.
    bios_set_cursor_shape(15, 0);
}

void restore_cursor(void)
{
    if (get_video_mode() == MODE_MONOCHROME)
        bios_set_cursor_shape(11, 12);
    else
        bios_set_cursor_shape(6, 7);
}

void scroll_window(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr, int16_t function)
{
    // Only the two scroll functions are passed on; any other function number
    // would reach an unrelated BIOS service.
    if (low_byte(function) == 6)
        bios_scroll_up(1, low_byte(attr), low_byte(top), low_byte(left), low_byte(bottom), low_byte(right));
    else if (low_byte(function) == 7)
        bios_scroll_down(1, low_byte(attr), low_byte(top), low_byte(left), low_byte(bottom), low_byte(right));
}
