// SPDX-License-Identifier: MIT
// The screen frame and stepping shared by the three demonstration programs:
// registration of card 0, title box, main box with the description and the
// jumper panel, status line, prompt row, key steps and the ending.
#pragma once

#include <stdint.h>

extern const char STEPPING_PROMPT[];
extern const char FINAL_PROMPT[];

// Every status message and display line is formatted here before drawing.
extern char line_buffer[80];

// Registers card 0 at 0x2C0 and draws the frame. On a refused registration
// writes the error line to standard output and ends the program (status 1)
// before anything is drawn.
void start_demo(const char* title, const char* description, int16_t panel_column);
// The base-address switch SW1 as set for 0x2C0, framed, its top-left corner
// at (top, left).
void draw_sw1_picture(int16_t top, int16_t left, int16_t attr);
// A message centred on row 20. The text is used as the format, with no
// argument, so it must hold no conversion.
void show_status(const char* text);
// Repaints row 24 and centres the prompt on it.
void show_prompt(const char* text);
// Waits for one key and erases the status line; Esc ends the program with
// status 1, leaving the card as the current step set it.
void wait_step_key(void);
// Waits for any key, restores the cursor and clears the prompt row.
void finish_demo(void);
