// SPDX-License-Identifier: MIT
// Software interrupts with all general registers in and out of a DosRegs
// record (intcall.h). Every 32-bit register is saved around the call: some
// BIOSes destroy BP or the upper halves, which the compiler's code keeps.
    .code16

    .section .bss.intcall, "aw", @nobits
regs_record:
    .skip 2

.macro INTCALL name, vector
    .section .text.\name, "ax"
    .globl \name
\name:
    pushal
    movl 36(%esp), %esi
    movw %si, regs_record
    movw 0(%si), %ax
    movw 2(%si), %bx
    movw 4(%si), %cx
    movw 6(%si), %dx
    movw 10(%si), %di
    movw 8(%si), %si
    int $\vector
    pushfw
    pushw %si
    movw regs_record, %si
    movw %ax, 0(%si)
    movw %bx, 2(%si)
    movw %cx, 4(%si)
    movw %dx, 6(%si)
    movw %di, 10(%si)
    popw 8(%si)
    popw 12(%si)
    popal
    retl
.endm

    INTCALL int10h, 0x10
    INTCALL int16h, 0x16
    INTCALL int21h, 0x21

// void far_read(uint16_t segment, uint16_t offset, void* destination,
//               uint16_t count): copies bytes from segment:offset to DS.
    .section .text.far_read, "ax"
    .globl far_read
far_read:
    pushl %esi
    pushl %edi
    movw 12(%esp), %dx
    movw 16(%esp), %si
    movw 20(%esp), %di
    movw 24(%esp), %cx
    movw %ds, %ax
    movw %ax, %es
    pushw %ds
    movw %dx, %ds
    rep movsb
    popw %ds
    popl %edi
    popl %esi
    retl
