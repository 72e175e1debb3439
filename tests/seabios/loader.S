// SPDX-License-Identifier: MIT
// Test scaffolding, not a DOS. A boot sector that runs one .COM program on
// the PC BIOS alone: it loads the program from the sectors after it to
// PROGRAM_SEGMENT:0100 behind a small program segment prefix and answers the
// few DOS services the kit's programs call (interrupt 21h AH=07h, 0Bh, 40h
// and 4Ch, interrupt 20h). Nothing else of DOS is there: no files, no
// memory management, no Ctrl+C. Any other service ends the run.
//
// The tests watch the two bytes at RUN_STATE_ADDRESS (loader_protocol.h):
// RUNNING once the program has been started, then ENDED and the exit status,
// or UNANSWERED and the AH of a service the loader does not answer, or
// NO_PROGRAM when the disk read failed. After ENDED the loader waits for one
// key, so that the screen can be read, and then writes the exit status to
// the isa-debug-exit port. Interrupt 16h goes through the loader too, which
// counts the program's asks for a key and keeps the screen of the last one
// (KEY_ASKS_ADDRESS, KEY_SCREEN_ADDRESS), so that a test can type each key
// as the program asks for it and read the screen the program showed then.
//
// Assembled with -DPROGRAM_FILE="path of the .COM": the program follows the
// boot sector in the same image.
#include "loader_protocol.h"

    .code16

    .section .text
    .globl _start
_start:
    ljmp $0, $start
start:
    cli
    xorw %ax, %ax
    movw %ax, %ds
    movw %ax, %ss
    movw $0x7C00, %sp
    sti
    cld
    movb %dl, disk

    movw $0x0003, %ax           // 80 x 25 colour text: a clear screen, cursor home
    int $0x10

    movb $0x42, %ah             // extended read of the program's sectors
    movb disk, %dl
    movw $read_request, %si
    int $0x13
    jnc loaded
    movb $NO_PROGRAM, run_state
    jmp stop

loaded:
    movw $answer_dos, 0x21 * 4
    movw %ds, 0x21 * 4 + 2
    movw $end_with_zero, 0x20 * 4
    movw %ds, 0x20 * 4 + 2
    movl 0x16 * 4, %eax
    movl %eax, bios_keyboard
    movw $answer_keyboard, 0x16 * 4
    movw %ds, 0x16 * 4 + 2

    // The program segment prefix: int 20h at 0 (a .COM ends by returning
    // there), the top of memory at 2, an empty command tail at 80h.
    movw $PROGRAM_SEGMENT, %ax
    movw %ax, %es
    xorw %di, %di
    movw $0x80, %cx
    xorw %ax, %ax
    rep stosw
    movw $0x20CD, %es:0
    movw $0xA000, %es:2
    movb $0x0D, %es:0x81

    cli
    movw $PROGRAM_SEGMENT, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    xorw %sp, %sp
    pushw $0                    // the return address of the program: PSP:0000
    movb $RUNNING, %cs:run_state
    sti
    xorw %ax, %ax
    xorw %bx, %bx
    xorw %cx, %cx
    xorw %dx, %dx
    xorw %si, %si
    xorw %di, %di
    xorw %bp, %bp
    ljmp $PROGRAM_SEGMENT, $0x100

// Interrupt 21h. Returns with the flags of the service (CF clear), as DOS does.
answer_dos:
    sti
    cld
    cmpb $0x07, %ah
    je read_character
    cmpb $0x0B, %ah
    je input_status
    cmpb $0x40, %ah
    je write_handle
    cmpb $0x4C, %ah
    je end_program
    movb %ah, %cs:run_state + 1
    movb $UNANSWERED, %cs:run_state
    jmp stop

// AH=07h: a key without echo; an extended key gives 0, then its scan code.
read_character:
    movb %cs:pending_scan, %al
    movb $0, %cs:pending_scan
    testb %al, %al
    jnz 1f
    movb $0x00, %ah
    int $0x16
    testb %al, %al
    jnz 1f
    movb %ah, %cs:pending_scan
1:  movb $0x07, %ah
    iret

// AH=0Bh: AL = FFh when a key waits, 0 otherwise.
input_status:
    movb $0xFF, %al
    cmpb $0, %cs:pending_scan
    jne 1f
    movb $0x01, %ah
    int $0x16
    movb $0xFF, %al
    jnz 1f
    movb $0x00, %al
1:  movb $0x0B, %ah
    iret

// AH=40h: BX = 1 or 2 (standard output, standard error) to the screen
// through the BIOS teletype; CX bytes at DS:DX; AX = CX.
write_handle:
    cmpw $1, %bx
    je 1f
    cmpw $2, %bx
    je 1f
    movw $6, %ax                // invalid handle
    stc
    lret $2
1:  pushaw
    movw %dx, %si
2:  jcxz 3f
    lodsb
    movb $0x0E, %ah
    movw $0x0007, %bx
    int $0x10
    loop 2b
3:  popaw
    movw %cx, %ax
    clc
    lret $2

// Interrupt 16h: AH=00h and 01h count as an ask for a key, once until
// AH=00h takes one; then the BIOS's own service.
answer_keyboard:
    cmpb $0x01, %ah
    ja 2f
    cmpb $0, %cs:key_asked
    jne 1f
    pushaw
    pushw %ds
    pushw %es
    movw $0xB800, %ax
    movw %ax, %ds
    movw $KEY_SCREEN_SEGMENT, %ax
    movw %ax, %es
    xorw %si, %si
    xorw %di, %di
    movw $2000, %cx
    cld
    rep movsw
    movw $KEY_MARK_PORT, %dx
    outb %al, %dx
    popw %es
    popw %ds
    popaw
    movb $1, %cs:key_asked
    incw %cs:key_asks
1:  cmpb $0x00, %ah
    jne 2f
    movb $0, %cs:key_asked
2:  ljmp *%cs:bios_keyboard

end_with_zero:
    xorb %al, %al
// AH=4Ch: the end with status AL. Keys left in the buffer are dropped, so
// that only a key typed after ENDED lets the run go on.
end_program:
    movb %al, %cs:run_state + 1
    xorw %bx, %bx               // the BIOS's own keyboard service again:
    movw %bx, %ds               // what follows asks for no key of the program's
    movl %cs:bios_keyboard, %ebx
    movl %ebx, 0x16 * 4
    sti
1:  movb $0x01, %ah
    int $0x16
    jz 2f
    movb $0x00, %ah
    int $0x16
    jmp 1b
2:  movb $ENDED, %cs:run_state
    movb $0x00, %ah
    int $0x16
    movb %cs:run_state + 1, %al
    outb %al, $DEBUG_EXIT_PORT
stop:
    cli
    hlt
    jmp stop

disk:
    .byte 0
pending_scan:
    .byte 0
key_asked:
    .byte 0
bios_keyboard:
    .long 0
read_request:                   // for int 13h AH=42h
    .byte 16, 0
    .word (program_end - program_start + 511) / 512
    .word 0x100, PROGRAM_SEGMENT
    .quad 1

    .org KEY_ASKS_ADDRESS - 0x7C00
key_asks:
    .word 0
run_state:
    .byte 0, 0
    .word 0xAA55

program_start:
    .incbin PROGRAM_FILE
program_end:
    .balign 512, 0

// One read request carries at most 127 sectors.
    .if program_end - program_start > 127 * 512
    .error "the program is larger than the loader reads"
    .endif
