// SPDX-License-Identifier: MIT
// A .COM that tries the loader's DOS services: three keys through AH=07h
// (an extended key gives two bytes), the input status through AH=0Bh, the
// four bytes got to the screen through AH=40h, then, by the last key: 'r'
// returns to the program segment prefix (int 20h, status 0), 'u' calls a
// service the loader lacks (AH=09h), any other ends through AH=4Ch with
// status 42. Status 99 tells that AH=40h failed.
    .code16
    .section .text
    .globl _start
_start:
    movw $got, %di
    movw $3, %cx
1:  movb $0x07, %ah
    int $0x21
    movb %al, (%di)
    incw %di
    loop 1b
    movb $0x0B, %ah
    int $0x21
    movb %al, (%di)

    movb $0x40, %ah
    movw $1, %bx
    movw $4, %cx
    movw $got, %dx
    int $0x21
    jc write_failed
    cmpw $4, %ax
    jne write_failed

    cmpb $'r', got + 2
    je by_return
    cmpb $'u', got + 2
    je unanswered
    movw $0x4C2A, %ax
    int $0x21
by_return:
    ret
unanswered:
    movb $0x09, %ah
    int $0x21
write_failed:
    movw $0x4C63, %ax
    int $0x21

got:
    .byte 0, 0, 0, 0
