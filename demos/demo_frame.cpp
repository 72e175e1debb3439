// SPDX-License-Identifier: MIT
#include "demo_frame.h"

#include <stdio.h>
#include <stdlib.h>

#include "cardio.h"
#include "dos_console.h"
#include "textcon.h"

// Draws the frame the demos share and paces them by key presses. start_demo must run first, as it
// registers the card and sets up the screen; each step then shows a status and a prompt and waits
// for a key. Both ways out, Esc in a step wait and the final key, restore the cursor and clear the
// prompt row.
const char STEPPING_PROMPT[] = ">>> Press <Esc> to quit, other key to get other output value <<<";
const char FINAL_PROMPT[] = ">>> Press any key to stop <<<";

char line_buffer[80];

namespace {

const int16_t CARD = 0;
const int16_t BASE_ADDRESS = 0x2C0;

const char INIT_ERROR[] = "PXB-7342 Initialization Error !!\n";
const char PANEL_HEADER[] = "This demo program needs PXB-7342 jumper setting as following:";
const char BASE_LABEL[] = "<1> I/O Port base address   (SW1) :";
const char BASE_VALUE[] = " 0x2C0 ";
// Length of BASE_LABEL, so the value starts right after it: panel column 10 puts it at column 45.
const int16_t LABEL_WIDTH = 35;
// One byte per switch, each drawn above its digit in SWITCH_NUMBERS; eight fill the inside of the
// ten-column box.
const char SWITCH_LEVERS[] = "\xDF\xDC\xDC\xDF\xDF\xDF\xDF\xDF";
const char SWITCH_NUMBERS[] = "12345678";

}  // namespace

void start_demo(const char* title, const char* description, int16_t panel_column)
{
    // Comes before init_screen, so a refusal can use plain printf and exit with no cursor to
    // restore.
    if (_7342_Init(CARD, BASE_ADDRESS) != STATUS_OK) {
        printf("%s", INIT_ERROR);
        exit(1);
    }
    init_screen();
    hide_cursor();
    draw_box(2, 0, 0, 4, 79, 47);
    draw_box(3, 5, 0, 23, 79, 31);
    fill_area(24, 0, 24, 79, 113);
    put_centered(2, title, 47);
    put_string(6, 10, description, 31);
    put_string(9, 10, PANEL_HEADER, 79);
    put_string(11, panel_column, BASE_LABEL, 31);
    draw_sw1_picture(10, 60, 31);
    put_string(11, static_cast<int16_t>(panel_column + LABEL_WIDTH), BASE_VALUE, 112);
}

void draw_sw1_picture(int16_t top, int16_t left, int16_t attr)
{
    draw_box(2, top, left, static_cast<int16_t>(top + 3), static_cast<int16_t>(left + 9), attr);
    put_string(static_cast<int16_t>(top + 1), static_cast<int16_t>(left + 1), SWITCH_LEVERS, attr);
    put_string(static_cast<int16_t>(top + 2), static_cast<int16_t>(left + 1), SWITCH_NUMBERS, attr);
}

void show_status(const char* text)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    snprintf(line_buffer, sizeof line_buffer, text);
#pragma GCC diagnostic pop
    put_centered(20, line_buffer, 112);
}

void show_prompt(const char* text)
{
    fill_area(24, 0, 24, 79, 112);
    put_centered(24, text, 244);
}

void wait_step_key(void)
{
    KeyCode key = read_key();
    // Columns 1 to 78 only, which spares the box's sides at 0 and 79; 17 (0x11) has the same
    // background as the box's 31 (0x1F).
    fill_area(20, 1, 20, 78, 17);
    // exit skips finish_demo, so its cleanup is repeated here.
    if (key == KEY_ESC) {
        restore_cursor();
        fill_area(24, 0, 24, 79, 7);
        exit(1);
    }
}

void finish_demo(void)
{
    // The key's value is dropped: Esc ends the demo like any other.
    dos_read_char_noecho();
    restore_cursor();
    fill_area(24, 0, 24, 79, 7);
}
