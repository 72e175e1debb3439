// SPDX-License-Identifier: MIT
// Raw software-interrupt calls of the DOS build.
#pragma once

#include <stdint.h>

struct DosRegs {
    uint16_t ax, bx, cx, dx, si, di, flags;
};

const uint16_t FLAG_CARRY = 0x0001;
const uint16_t FLAG_ZERO = 0x0040;

extern "C" {
void int10h(DosRegs* regs);
void int16h(DosRegs* regs);
void int21h(DosRegs* regs);
void far_read(uint16_t segment, uint16_t offset, void* destination, uint16_t count);
}

// The program's own segment: CS = DS = ES = SS = PSP in a .COM.
inline uint16_t dos_psp_segment()
{
    uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}
