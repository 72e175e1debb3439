// SPDX-License-Identifier: MIT
// The function-testing screen: layout, prompt row, the live inputs, the
// output bits and the D/A channels, and their writes to the card.
//
// Input bit i, output bit i and D/A channel i all stand on row i + 4.
#pragma once

#include <stdint.h>

#include "settings.h"

// Row 24 blanked in attribute 112, then the text centred / at a column.
void show_prompt(const char* text);
void show_prompt_at(int16_t column, const char* text);

void draw_test_screen(void);
// Reads both input ports and rewrites all sixteen input cells.
void show_digital_inputs(void);

bool do_bit_is_set(int16_t bit);
void set_do_bit(int16_t bit);
void clear_do_bit(int16_t bit);
void show_do_bit(int16_t bit, int16_t attr);

// Writes the channel's code to the card, then shows the voltage.
void output_da_channel(int16_t channel, float volts, int16_t attr);
// Port 0 (bits 0-7) first, then port 1 (bits 8-15).
void write_digital_outputs(uint16_t value);
void show_test_help(TestMode mode);
