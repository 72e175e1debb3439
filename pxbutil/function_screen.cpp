// SPDX-License-Identifier: MIT
#include "function_screen.h"

#include <stdio.h>

#include "cardio.h"
#include "da_volts.h"
#include "textcon.h"

// Draws the test screen and carries values between the settings, the screen and the card. The
// setters for output bits change only the remembered word; showing a bit and writing the word to
// the card are separate calls, which the caller has to make afterwards. A D/A channel is
// different, as one call both sends and shows the voltage it is given, without storing it. The run
// starts at address 0x2C0 with a 5 V full scale and all outputs at zero.
UtilitySettings settings = {0x2C0, 0, 0, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};

namespace {

const char TITLE_FORMAT[] = "%s, addr=0x%03X";
const char CARD_NAME[] = " Function Testing of PXB-7342 ";
const char HELP_DO[] = "<Space/PgUp/PgDn>: Toggle digit output value";
const char HELP_DA[] = "<PgUp/PgDn>: Change D/A 0.1V   <Ins/Del>: Change D/A 0.01V";

// The boxes have their top border on row 3, so the items begin just inside; bit 15 lands on row
// 19.
const int16_t FIRST_ITEM_ROW = 4;
const int16_t INPUT_BIT_COLUMN = 5;
const int16_t OUTPUT_BIT_COLUMN = 26;
const int16_t VOLTS_COLUMN = 68;

// Expects bit 0-15: bit 0 gives 0x0001 and bit 15 gives 0x8000.
uint16_t bit_mask(int16_t bit)
{
    return static_cast<uint16_t>(1u << bit);
}

int16_t item_row(int16_t item)
{
    return static_cast<int16_t>(item + FIRST_ITEM_ROW);
}

// The format must take exactly one int, and its text must fit seven characters or it is cut.
void draw_numbered_labels(int16_t count, int16_t column, const char* format, int16_t attr)
{
    char label[8];
    for (int16_t i = 0; i < count; ++i) {
        snprintf(label, sizeof label, format, i);
        put_string(item_row(i), column, label, attr);
    }
}

}  // namespace

void show_prompt(const char* text)
{
    fill_area(24, 0, 24, 79, 112);
    put_centered(24, text, 112);
}

void show_prompt_at(int16_t column, const char* text)
{
    fill_area(24, 0, 24, 79, 112);
    put_string(24, column, text, 112);
}

void draw_test_screen(void)
{
    char title[80];
    snprintf(title, sizeof title, TITLE_FORMAT, CARD_NAME, settings.base_address);

    draw_box(3, 0, 0, 2, 79, 47);
    put_centered(1, title, 112);
    fill_area(3, 0, 23, 79, 34);

    // Each heading is written over the top border on row 3, so it must follow its box.
    draw_box(3, 3, 0, 22, 18, 54);
    put_string(3, 2, " Digital Input ", 54);
    draw_numbered_labels(16, 1, "%02d", 54);

    draw_box(3, 3, 20, 22, 38, 54);
    put_string(3, 22, " Digital Output ", 54);
    draw_numbered_labels(16, 21, "%02d", 54);

    draw_box(3, 3, 61, 22, 79, 30);
    put_string(3, 63, " Analog Output ", 30);
    char label[8];
    for (int16_t i = 0; i < 6; ++i) {
        snprintf(label, sizeof label, "CH.%02d", i);
        put_string(item_row(i), 62, label, 30);
        put_string(item_row(i), 77, "V", 30);
    }
}

void show_digital_inputs(void)
{
    uint8_t low = 0;
    uint8_t high = 0;
    _7342_DI(0, &low);
    _7342_DI(1, &high);
    // Port 1 supplies the upper byte: high 0x01 and low 0x80 make 0x0180, which shows bits 7 and 8
    // as 1.
    uint16_t word = static_cast<uint16_t>(high * 256 + low);
    for (int16_t i = 0; i < 16; ++i)
        put_string(item_row(i), INPUT_BIT_COLUMN, (word & bit_mask(i)) != 0 ? "1" : "0", 63);
}

bool do_bit_is_set(int16_t bit)
{
    return (settings.do_value & bit_mask(bit)) != 0;
}

void set_do_bit(int16_t bit)
{
    settings.do_value = static_cast<uint16_t>(settings.do_value | bit_mask(bit));
}

void clear_do_bit(int16_t bit)
{
    settings.do_value = static_cast<uint16_t>(settings.do_value & ~bit_mask(bit));
}

void show_do_bit(int16_t bit, int16_t attr)
{
    put_string(item_row(bit), OUTPUT_BIT_COLUMN, do_bit_is_set(bit) ? "1" : "0", attr);
}

// The code is truncated but the text is rounded, so 2.5 V at da_range 0 sends 2047 and shows 2.50.
// The fixed width of six lets 9.99 fully cover an earlier 10.00.
void output_da_channel(int16_t channel, float volts, int16_t attr)
{
    _7342_DA(channel, da_code(volts, settings.da_range));
    char text[16];
    snprintf(text, sizeof text, "%6.2f", static_cast<double>(volts));
    put_string(item_row(channel), VOLTS_COLUMN, text, attr);
}

// A word of 0x8001 sends 0x01 to port 0 and 0x80 to port 1.
void write_digital_outputs(uint16_t value)
{
    _7342_DO(0, static_cast<uint8_t>(value & 0xFF));
    _7342_DO(1, static_cast<uint8_t>(value >> 8));
}

void show_test_help(TestMode mode)
{
    show_prompt_at(1, mode == MODE_DO ? HELP_DO : HELP_DA);
}
