// SPDX-License-Identifier: MIT
// Start of a .COM: DOS enters at CS:0100 with CS = DS = ES = SS and SP near
// the top of the segment. The compiler's code is 32-bit code run in real
// mode, so the upper halves of ESP and EBP must be clear; it returns with
// retl, so everything here is reached with calll.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    movzwl %sp, %esp
    andl $0xfffc, %esp
    xorl %ebp, %ebp

    // The x87 only where the BIOS equipment word reports one: without it
    // an FPU instruction may trap. Only pxbutil computes in floating point.
    int $0x11
    testb $0x02, %al
    jz 1f
    fninit
1:

    // DOS gives a .COM less than 64 KB when memory is short.
    movw $__stack_floor, %ax
    cmpw %ax, %sp
    jb no_memory

    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    movw $__init_array_start, %si
2:  cmpw $__init_array_end, %si
    jae 3f
    calll *(%si)
    addw $4, %si
    jmp 2b

3:  calll main
    pushl %eax
    calll exit

no_memory:
    movw $no_memory_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4cff, %ax
    int $0x21

no_memory_text:
    .ascii "Not enough memory.\r\n$"
