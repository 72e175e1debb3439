/* SPDX-License-Identifier: MIT */
/* A DOS .COM of the tiny model: code, data, .bss and the stack share one
   64 KB segment; DOS loads the image at offset 0x100, after the PSP, and
   starts it there with SP near the top of the segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x2000;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    __stack_floor = __bss_end + STACK_SIZE;
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.*) *(.dtors .dtors.*)
    }
}

ASSERT(__stack_floor <= 0xFFF0, "program, data and stack do not fit in one 64 KB segment")
