// SPDX-License-Identifier: MIT
// Text console: screen primitives over the BIOS video service and keyboard
// access over the BIOS keyboard service, on display page 0 of the 80 x 25
// text screen. Every cell is written by a BIOS call at a cursor position set
// by a BIOS call just before it; the library keeps no copy of the screen.
//
// Coordinates are (row, column) from (0, 0) at the top left; rectangles are
// top, left, bottom, right, inclusive; the attribute comes last. Only the low
// 8 bits of a coordinate, character or attribute reach the BIOS.
#pragma once

#include <stdint.h>

#include "api.h"

// The BIOS keyboard word: scan code in the high byte, character in the low.
typedef uint16_t KeyCode;
// Foreground in bits 0-3, background in bits 4-6, blink in bit 7.
typedef uint8_t TextAttr;

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KEY_ESC = 0x011B,
    KEY_TAB = 0x0F09,
    KEY_SPACE = 0x3920,
    KEY_F1 = 0x3B00,
    KEY_F2 = 0x3C00,
    KEY_F3 = 0x3D00,
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_PGUP = 0x4900,
    KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
    KEY_PGDN = 0x5100,
    KEY_INS = 0x5200,
    KEY_DEL = 0x5300,
};

// Keyboard and bell.
PXB_API KeyCode read_key(void);
PXB_API int16_t key_ready(void);
PXB_API void flush_keys(void);
PXB_API KeyCode wait_key(void);
PXB_API void beep(void);

// Screen.
PXB_API uint8_t get_video_mode(void);
PXB_API void set_cursor(int16_t row, int16_t column);
PXB_API void put_char_attr(int16_t character, int16_t attr);
PXB_API void put_string(int16_t row, int16_t column, const char* text, int16_t attr);
PXB_API void put_centered(int16_t row, const char* text, int16_t attr);
PXB_API void fill_area(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr);
// Styles: 0 none, 1 solid block, 2 single line, 3 double line; any other
// value draws the single-line frame.
PXB_API void draw_box(int16_t style, int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr);
PXB_API void init_screen(void);
PXB_API void hide_cursor(void);
PXB_API void restore_cursor(void);
// function: 6 scrolls the window up one line, 7 down.
PXB_API void scroll_window(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr,
                           int16_t function);

#ifdef __cplusplus
}
#endif
