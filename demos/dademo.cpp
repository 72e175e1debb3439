// SPDX-License-Identifier: MIT
// dademo: all six D/A channels at full scale, at zero and at half scale,
// one key press apart.
#include "cardio.h"
#include "demo_frame.h"
#include "textcon.h"

// Steps six analog outputs through the codes 4095, 0 and 2048. start_demo comes first because it
// registers the card and draws the frame the later text goes into; Esc at either of the first two
// waits exits before the remaining codes are written.
const char TITLE[] = "****** PXB-7342 DA DEMO PROGRAM ******";
const char DESCRIPTION[] = "This demo program is used to demo how to use _7342_DA function.";

static void set_all_channels(uint16_t code)
{
    // Channels count from 0 here, so channel 5 is the screen's Ch.6.
    for (int16_t channel = 0; channel < 6; ++channel)
        _7342_DA(channel, code);
}

int main()
{
    start_demo(TITLE, DESCRIPTION, 10);
    put_string(13, 10, "<3> DA Full Range Voltage         :", 31);
    put_string(13, 45, " +5V ", 112);
    put_string(14, 10, "<2> DA Ch.1 -Ch.6 Reference Volt. :", 31);
    put_string(14, 45, " Internal -5V, Unipolar Output. ", 112);

    set_all_channels(4095);
    show_status("The voltage on the DA channel 1 - 6 are now +5V");
    show_prompt(STEPPING_PROMPT);
    wait_step_key();

    set_all_channels(0);
    show_status("The voltage on the DA channel 1 - 6 are now 0V");
    show_prompt(STEPPING_PROMPT);
    wait_step_key();

    // Half of the 4096 codes from 0 to 4095: 5 V * 2048 / 4096 = 2.5 V.
    set_all_channels(2048);
    show_status("The voltage on the DA channel 1 - 6 are now +2.5V");
    show_prompt(FINAL_PROMPT);
    finish_demo();
    return 0;
}
