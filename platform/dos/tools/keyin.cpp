// SPDX-License-Identifier: MIT
// KEYIN w1 w2 ...: puts keyboard words (hexadecimal, scan code in the high
// byte) into the BIOS keyboard buffer through int 16h AH=05h, for a program
// run after it. Exit status 1 when the buffer is full (it holds 15).
#include <stdio.h>

#include "dos_file.h"
#include "intcall.h"

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

int main()
{
    char tail[128];
    const char* p = dos_command_tail(tail, sizeof tail);
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        uint16_t key = 0;
        for (; *p != '\0' && *p != ' '; ++p) {
            int digit = hex_digit(*p);
            if (digit < 0) {
                printf("KEYIN: not a hexadecimal word: %s\n", p);
                return 2;
            }
            key = static_cast<uint16_t>(key << 4 | digit);
        }
        DosRegs regs = {0x0500, 0, key, 0, 0, 0, 0};
        int16h(&regs);
        if ((regs.ax & 0xFF) != 0) {
            printf("KEYIN: keyboard buffer full at %04X\n", key);
            return 1;
        }
    }
    return 0;
}
