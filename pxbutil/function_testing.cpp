// SPDX-License-Identifier: MIT
#include "function_testing.h"

#include "da_volts.h"
#include "function_screen.h"

namespace {

// Runs the test screen as a polling loop that refreshes the inputs and handles at most one key per
// pass. A key first meets the checks for leaving and for switching mode, and then goes to the
// handler of the current mode. The selection lives for one visit, while output bits and voltages
// live in the shared settings and so survive leaving the screen. Handlers update the settings
// before they draw or write, because the display and the card are both fed from them.
const int16_t HIGHLIGHT = 112;
const int16_t PLAIN_BIT = 63;
const int16_t PLAIN_VOLTS = 31;
const int16_t LAST_BIT = 15;
const int16_t LAST_CHANNEL = 5;

// The new bit is drawn last, so Home on bit 0 or End on bit 15 still leaves it highlighted.
void select_bit(TestSelection* selection, int16_t bit)
{
    show_do_bit(selection->bit, PLAIN_BIT);
    selection->bit = bit;
    show_do_bit(bit, HIGHLIGHT);
}

// Redrawing a channel also sends its code again. Both voltages come unchanged from the settings,
// so moving the selection does not alter the requested outputs.
void select_channel(TestSelection* selection, int16_t channel)
{
    output_da_channel(selection->channel, settings.da_volts[selection->channel], PLAIN_VOLTS);
    selection->channel = channel;
    output_da_channel(channel, settings.da_volts[channel], HIGHLIGHT);
}

// Only the highlight and the mode change; the bit and the channel stay selected, so switching back
// returns to the same place.
void switch_mode(TestSelection* selection)
{
    float volts = settings.da_volts[selection->channel];
    if (selection->mode == MODE_DO) {
        show_do_bit(selection->bit, PLAIN_BIT);
        output_da_channel(selection->channel, volts, HIGHLIGHT);
        selection->mode = MODE_DA;
    } else {
        show_do_bit(selection->bit, HIGHLIGHT);
        output_da_channel(selection->channel, volts, PLAIN_VOLTS);
        selection->mode = MODE_DO;
    }
    show_test_help(selection->mode);
}

// The pointer leads into the settings, so the stepped voltage is stored before it is sent, and the
// next step starts from it.
void raise_selected(TestSelection* selection, double step)
{
    float* volts = &settings.da_volts[selection->channel];
    *volts = raise_volts(*volts, step, settings.da_range);
    output_da_channel(selection->channel, *volts, HIGHLIGHT);
}

void lower_selected(TestSelection* selection, double step)
{
    float* volts = &settings.da_volts[selection->channel];
    *volts = lower_volts(*volts, step);
    output_da_channel(selection->channel, *volts, HIGHLIGHT);
}

void act_on_output_key(TestSelection* selection, KeyCode key)
{
    int16_t bit = selection->bit;
    switch (key) {
    case KEY_SPACE:
    case KEY_PGUP:
    case KEY_PGDN:
        toggle_do_bit(bit);
        break;
    case KEY_UP:
        // The selection wraps around: up from bit 0 goes to bit 15, and down from bit 15 goes to
        // bit 0.
        select_bit(selection, bit == 0 ? LAST_BIT : static_cast<int16_t>(bit - 1));
        break;
    case KEY_DOWN:
        select_bit(selection, bit == LAST_BIT ? 0 : static_cast<int16_t>(bit + 1));
        break;
    case KEY_HOME:
        select_bit(selection, 0);
        break;
    case KEY_END:
        select_bit(selection, LAST_BIT);
        break;
    default:
        break;
    }
}

// Space, Home and End have no effect in this mode.
void act_on_analog_key(TestSelection* selection, KeyCode key)
{
    int16_t channel = selection->channel;
    switch (key) {
    case KEY_PGUP:
        raise_selected(selection, COARSE_STEP);
        break;
    case KEY_PGDN:
        lower_selected(selection, COARSE_STEP);
        break;
    case KEY_INS:
        raise_selected(selection, FINE_STEP);
        break;
    case KEY_DEL:
        lower_selected(selection, FINE_STEP);
        break;
    case KEY_UP:
        select_channel(selection, channel == 0 ? LAST_CHANNEL : static_cast<int16_t>(channel - 1));
        break;
    case KEY_DOWN:
        select_channel(selection, channel == LAST_CHANNEL ? 0 : static_cast<int16_t>(channel + 1));
        break;
    default:
        break;
    }
}

}  // namespace

// The whole word is written because a port takes eight bits at once and the other seven must keep
// their values. With 0x0001 remembered, toggling bit 8 gives 0x0101, so port 0 still gets 0x01.
void toggle_do_bit(int16_t bit)
{
    if (do_bit_is_set(bit))
        clear_do_bit(bit);
    else
        set_do_bit(bit);
    show_do_bit(bit, HIGHLIGHT);
    write_digital_outputs(settings.do_value);
}

void enter_function_testing(TestSelection* selection)
{
    selection->mode = MODE_DO;
    selection->bit = 0;
    selection->channel = 0;
    // Must precede the help on row 23, since drawing the screen blanks rows 3 to 23.
    draw_test_screen();
    fill_area(23, 0, 23, 79, 112);
    put_string(23, 1, "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit", 112);
    show_test_help(MODE_DO);
    for (int16_t bit = 0; bit <= LAST_BIT; ++bit)
        show_do_bit(bit, bit == 0 ? HIGHLIGHT : PLAIN_BIT);
    write_digital_outputs(settings.do_value);
    // All channels are drawn plain, as the screen opens with the keys acting on the output bits.
    for (int16_t channel = 0; channel <= LAST_CHANNEL; ++channel)
        output_da_channel(channel, settings.da_volts[channel], PLAIN_VOLTS);
}

int16_t act_on_test_key(TestSelection* selection, KeyCode key)
{
    // Leaving writes nothing to the card, so the outputs keep their last values.
    if (key == KEY_ESC)
        return 0;
    if (key == KEY_TAB || key == KEY_LEFT || key == KEY_RIGHT)
        switch_mode(selection);
    else if (selection->mode == MODE_DO)
        act_on_output_key(selection, key);
    else
        act_on_analog_key(selection, key);
    return 1;
}

void function_testing(void)
{
    TestSelection selection;
    enter_function_testing(&selection);
    for (;;) {
        show_digital_inputs();
        // Checking first keeps read_key() from holding up the loop, so the inputs go on updating
        // while no key is pressed.
        if (!key_ready())
            continue;
        if (!act_on_test_key(&selection, read_key()))
            return;
    }
}
