// SPDX-License-Identifier: MIT
// File access through DOS handles (int 21h), for the test build and the
// test helpers.
#pragma once

#include <stdint.h>

#include "intcall.h"

inline uint16_t near_address(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// Opens an existing file for reading (AH=3Dh) or creates it (AH=3Ch); the
// handle, or -1.
inline int32_t dos_open(const char* name, bool create)
{
    DosRegs regs = {static_cast<uint16_t>(create ? 0x3C00 : 0x3D00), 0, 0, near_address(name), 0, 0, 0};
    int21h(&regs);
    return (regs.flags & FLAG_CARRY) != 0 ? -1 : regs.ax;
}

// AH=3Fh / AH=40h: the byte count moved, or -1.
inline int32_t dos_transfer(uint16_t handle, bool write, void* buffer, uint16_t count)
{
    DosRegs regs = {
        static_cast<uint16_t>(write ? 0x4000 : 0x3F00), handle, count, near_address(buffer), 0, 0, 0};
    int21h(&regs);
    return (regs.flags & FLAG_CARRY) != 0 ? -1 : regs.ax;
}

inline void dos_close(uint16_t handle)
{
    DosRegs regs = {0x3E00, handle, 0, 0, 0, 0, 0};
    int21h(&regs);
}

// Reads up to capacity bytes of the file: the count read, or -1.
inline int32_t dos_read_file(const char* name, void* buffer, uint16_t capacity)
{
    int32_t handle = dos_open(name, false);
    if (handle < 0)
        return -1;
    int32_t count = dos_transfer(static_cast<uint16_t>(handle), false, buffer, capacity);
    dos_close(static_cast<uint16_t>(handle));
    return count;
}

// The command tail of the program segment prefix (offset 80h: length, text).
inline const char* dos_command_tail(char* buffer, uint16_t capacity)
{
    uint8_t length = 0;
    far_read(dos_psp_segment(), 0x80, &length, 1);
    if (length >= capacity)
        length = static_cast<uint8_t>(capacity - 1);
    far_read(dos_psp_segment(), 0x81, buffer, length);
    buffer[length] = '\0';
    return buffer;
}
