// SPDX-License-Identifier: MIT
// dos_get_command_tail of pc.h: the program's arguments as DOS would pass
// them, each after one space.
#include "pc.h"

#include <cstdio>

void dos_get_command_tail(char* buffer, uint16_t capacity)
{
    uint16_t length = 0;
    if (std::FILE* cmdline = std::fopen("/proc/self/cmdline", "rb")) {
        bool in_name = true;
        for (int c; (c = std::fgetc(cmdline)) != EOF && length + 1 < capacity;) {
            if (in_name) {
                in_name = c != '\0';
                if (!in_name)
                    buffer[length++] = ' ';
                continue;
            }
            buffer[length++] = c == '\0' ? ' ' : static_cast<char>(c);
        }
        std::fclose(cmdline);
    }
    // /proc ends every argument with a NUL, which became a space: drop the last.
    if (length > 0 && buffer[length - 1] == ' ')
        --length;
    buffer[length] = '\0';
}
