// SPDX-License-Identifier: MIT
// dodemo: the 16-bit digital output word at 0xFFFF, 0x0000 and 0xAA55, one
// key press apart. Port 0 carries bits 0-7, port 1 bits 8-15.
#include "cardio.h"
#include "demo_frame.h"

const char TITLE[] = "****** PXB-7342 DO DEMO PROGRAM ******";
const char DESCRIPTION[] = "This program is used to demo how to write output port.";

int main()
{
    start_demo(TITLE, DESCRIPTION, 15);

    _7342_DO(0, 0xFF);
    _7342_DO(1, 0xFF);
    show_status("The value on the digital output port is now 0xFFFF");
    show_prompt(STEPPING_PROMPT);
    wait_step_key();

    _7342_DO(0, 0x00);
    _7342_DO(1, 0x00);
    show_status("The value on the digital output port is now 0x0000");
    show_prompt(STEPPING_PROMPT);
    wait_step_key();

    _7342_DO(0, 0x55);
    _7342_DO(1, 0xAA);
    show_status("The value on the digital output port is now 0xAA55");
    show_prompt(FINAL_PROMPT);
    finish_demo();
    return 0;
}
