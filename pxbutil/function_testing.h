// SPDX-License-Identifier: MIT
// The function-testing screen's key loop: live inputs, the output bits and
// the D/A channels, every change sent to the card at once.
#pragma once

#include <stdint.h>

#include "settings.h"
#include "textcon.h"

// Where the keys act during one visit of the screen.
struct TestSelection {
    TestMode mode;
    int16_t bit;      // selected output bit, 0-15
    int16_t channel;  // selected D/A channel, 0-5
};

// Inverts an output bit, shows it highlighted and writes the output word.
void toggle_do_bit(int16_t bit);
// Draws the screen and brings the card's outputs to the remembered values.
void enter_function_testing(TestSelection* selection);
// Acts on one key; returns 0 for Esc (leave the screen), 1 otherwise.
int16_t act_on_test_key(TestSelection* selection, KeyCode key);
// Runs the screen until Esc.
void function_testing(void);
