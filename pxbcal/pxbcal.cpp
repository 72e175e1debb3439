// SPDX-License-Identifier: MIT
// pxbcal: guides the trimming of the six D/A channels of the PXB-7342 in
// four steps, driving every channel to the code each step needs.
#include <stdio.h>
#include <stdlib.h>

#include "cardio.h"
#include "textcon.h"

namespace {

// Registers the card, draws a fixed screen and then walks through the trimming, where a step pairs
// a D/A code for the channels with a line of instructions and a wait for a key. The helpers only
// draw or write to the card, and main() holds the whole sequence. Progress is kept nowhere but on
// the screen and in the card, so the order of the calls is the procedure itself.
const int16_t CARD = 0;
const int16_t BASE_ADDRESS = 0x2C0;

const char INIT_ERROR[] = "PXB-7342 Initialization Error !!\n";
const char TITLE[] = "****** PXB-7342 Calibration Program Rev. 1.00 ******";
const char BASE_LABEL[] = "<1> I/O Port base address   (SW1) :";
const char BASE_VALUE[] = " 0x2C0 ";
const char JUMPER_LABEL[] = "<2> Jumper JP1 to JP6             :";
const char JUMPER_BIPOLAR[] = " BI, -5V ";
const char JUMPER_UNIPOLAR[] = " UI, -5V ";
const char SWITCH_LEVERS[] = "\xDF\xDC\xDC\xDF\xDF";
const char SWITCH_NUMBERS[] = "12345";

const char STEP1[] = "Step 1 :Adjust VR1-1 ~ VR6-1, to get the V.Out = +5V";
const char STEP2[] = "Step 2 :Adjust VR1-2 ~ VR6-2, to get the V.Out = +0 V";
const char STEP3_LINE1[] = "Step 3 : Turn off and change jumper to BI (Bipolar)";
const char STEP3_LINE2[] = "Adjust VR1-3 ~ VR6-3, to get the I.Out = +20 mA";
const char STEP4[] = "Step 4 :Adjust VR1-1 ~ VR6-1, to get the V.Out = + 5V";

const char PROMPT_STEP2[] = ">>> Press any key to next step (Step 2). <<<";
const char PROMPT_STEP3[] = ">>> Press any key to next step (Step 3). <<<";
const char PROMPT_JUMPERS[] = ">>> After jumper setting ready, press any key to start calibration. <<<";
const char PROMPT_STEP4[] = ">>> Press any key to next step. (Step 4)<<<";
const char PROMPT_STOP[] = ">>> Press any key to stop. <<<";

const uint16_t FULL_SCALE = 4095;
// Half of the 4096 codes from 0 to 4095; step 2 trims its output to 0 V.
const uint16_t MID_SCALE = 2048;

// Blanks the whole row first, because the prompts differ in length and the ends of a longer one
// would stay visible beside a shorter one.
void show_prompt(const char* text)
{
    fill_area(24, 0, 24, 79, 112);
    put_centered(24, text, 116);
}

// The box leaves two rows of five columns inside, just enough for the two strings. With top 6 and
// left 60 it covers rows 6-9 and columns 60-66, and the strings start at column 61 of rows 7 and
// 8.
void draw_sw1_picture(int16_t top, int16_t left, int16_t attr)
{
    draw_box(2, top, left, static_cast<int16_t>(top + 3), static_cast<int16_t>(left + 6), attr);
    put_string(static_cast<int16_t>(top + 1), static_cast<int16_t>(left + 1), SWITCH_LEVERS, attr);
    put_string(static_cast<int16_t>(top + 2), static_cast<int16_t>(left + 1), SWITCH_NUMBERS, attr);
}

void set_all_channels(uint16_t code)
{
    for (int16_t channel = 0; channel < 6; ++channel)
        _7342_DA(channel, code);
}

void draw_frame()
{
    draw_box(2, 0, 0, 4, 79, 47);
    draw_box(3, 5, 0, 23, 79, 31);
    fill_area(24, 0, 24, 79, 113);
    put_centered(2, TITLE, 47);
    put_string(7, 10, BASE_LABEL, 31);
    draw_sw1_picture(6, 60, 31);
    put_string(7, 45, BASE_VALUE, 112);
    put_string(8, 10, JUMPER_LABEL, 31);
    put_string(8, 45, JUMPER_BIPOLAR, 112);
}

}  // namespace

int main()
{
    // Comes before init_screen(), so a failure is printed as ordinary output and there is no
    // cursor to restore.
    if (_7342_Init(CARD, BASE_ADDRESS) != STATUS_OK) {
        printf("%s", INIT_ERROR);
        exit(1);
    }
    init_screen();
    hide_cursor();
    draw_frame();

    set_all_channels(FULL_SCALE);
    put_string(12, 5, STEP1, 112);
    show_prompt(PROMPT_STEP2);
    read_key();

    set_all_channels(MID_SCALE);
    put_string(13, 5, STEP2, 112);
    show_prompt(PROMPT_STEP3);
    read_key();

    // The channels stay at mid scale while the jumpers are changed.
    put_string(8, 45, JUMPER_UNIPOLAR, 116);
    put_string(14, 5, STEP3_LINE1, 112);
    put_string(15, 13, STEP3_LINE2, 112);
    show_prompt(PROMPT_JUMPERS);
    read_key();

    // Full scale goes out only after the key that confirms the jumpers.
    set_all_channels(FULL_SCALE);
    show_prompt(PROMPT_STEP4);
    read_key();

    put_string(16, 5, STEP4, 112);
    show_prompt(PROMPT_STOP);
    // Repeats the code already sent for step 3, so the requested output stays the same.
    set_all_channels(FULL_SCALE);
    read_key();

    set_all_channels(0);
    restore_cursor();
    fill_area(24, 0, 24, 79, 7);
    return 0;
}
