// SPDX-License-Identifier: MIT
// didemo: the 16-bit digital input word, live, in hexadecimal, until a key
// is pressed. Port 0 gives bits 0-7, port 1 bits 8-15.
#include <stdio.h>

#include "cardio.h"
#include "demo_frame.h"
#include "textcon.h"

const char TITLE[] = "****** PXB-7342 DI DEMO PROGRAM ******";
const char DESCRIPTION[] = "This program is used to demo how to write DI input port.";

int main()
{
    start_demo(TITLE, DESCRIPTION, 15);
    snprintf(line_buffer, sizeof line_buffer, "The digital input port :");
    put_string(20, 20, line_buffer, 31);
    show_prompt(FINAL_PROMPT);

    uint8_t low = 0;
    uint8_t high = 0;
    do {
        _7342_DI(0, &low);
        _7342_DI(1, &high);
        snprintf(line_buffer, sizeof line_buffer, "0x%02X%02X", high, low);
        put_string(20, 45, line_buffer, 31);
    } while (!key_ready());

    finish_demo();
    return 0;
}
