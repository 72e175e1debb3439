// SPDX-License-Identifier: MIT
// SCRSAVE [FILE]: writes the 4000 bytes of text page 0 (B800:0000, character
// and attribute per cell, row by row) and then the cursor of page 0 from the
// BIOS data area (row, column, start line, end line) to FILE (SCREEN.BIN).
#include <stdio.h>

#include "dos_file.h"
#include "intcall.h"

int main()
{
    char tail[128];
    const char* name = dos_command_tail(tail, sizeof tail);
    while (*name == ' ')
        ++name;
    if (*name == '\0')
        name = "SCREEN.BIN";

    static uint8_t image[4004];
    far_read(0xB800, 0, image, 4000);
    uint8_t cursor_position[2];  // 0040:0050 column, row
    uint8_t cursor_shape[2];     // 0040:0060 end line, start line
    far_read(0x0040, 0x50, cursor_position, 2);
    far_read(0x0040, 0x60, cursor_shape, 2);
    image[4000] = cursor_position[1];
    image[4001] = cursor_position[0];
    image[4002] = cursor_shape[1];
    image[4003] = cursor_shape[0];

    int32_t handle = dos_open(name, true);
    if (handle < 0 ||
        dos_transfer(static_cast<uint16_t>(handle), true, image, sizeof image) != sizeof image) {
        printf("SCRSAVE: cannot write %s\n", name);
        return 1;
    }
    dos_close(static_cast<uint16_t>(handle));
    return 0;
}
