// SPDX-License-Identifier: MIT
// The PC as the kit sees it: one small function per BIOS or DOS service the
// kit uses, and byte I/O on the ISA bus.
//
// Two implementations exist: platform/linux (a PC drawn in a terminal, with a
// simulated or real card behind the port bus) and platform/dos (the real BIOS
// and DOS interrupts, in/out instructions). Kit code includes this header and
// nothing else of the host.
#pragma once

#include <stdint.h>

// ---- BIOS video service, interrupt 10h (display page 0, 80 x 25 text) ----

// AH=01h: cursor shape, CH = start scan line, CL = end scan line. A start line
// above the end line shows the cursor; any other shape hides it.
void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line);

// AH=02h: cursor position, BH = page, DH = row, DL = column.
void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column);

// AH=09h: write a character and attribute CX times from the cursor on,
// AL = character, BH = page, BL = attribute. The cursor does not move.
void bios_write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count);

// AH=06h / AH=07h: scroll the window (CH, CL)-(DH, DL) up / down by AL lines,
// blanking the freed lines with attribute BH.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);

// AH=0Eh: teletype output, AL = character, BL = colour. The kit sends only
// the bell (7) through it.
void bios_teletype(uint8_t character, uint8_t colour);

// AH=0Fh: current video mode (AL).
uint8_t bios_get_video_mode(void);

// ---- BIOS keyboard service, interrupt 16h ----

// AH=00h: wait for a keystroke and take it from the buffer; scan code in the
// high byte, character code in the low byte.
uint16_t bios_read_key(void);

// ---- DOS services, interrupt 21h ----

// AH=0Bh: console input status: nonzero when a key waits. Consumes nothing.
uint8_t dos_input_ready(void);

// AH=07h: unechoed console input; an extended key gives 0 first and its scan
// code on the next call. Offered to programs of one's own as well, by
// libpxb7342 and the installed <pxb7342/dos_console.h>, whence C linkage.
extern "C" __attribute__((visibility("default"))) uint8_t dos_read_char_noecho(void);

// AH=40h, BX=1: write bytes to standard output.
void dos_write_stdout(const char* bytes, uint16_t length);

// The command tail of the program segment prefix (offset 80h): what was
// typed after the program's name, NUL-terminated, cut to capacity - 1 bytes.
// The Linux host gives the program's arguments, each after one space.
void dos_get_command_tail(char* buffer, uint16_t capacity);

// AH=2Ch: the time of day, CH = hour, CL = minute, DH = second, DL =
// hundredths. DOS counts it in the BIOS timer's ticks (18.2 a second), so
// there the hundredths move in steps of 5 or 6; the Linux host gives the
// system clock's.
void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths);

// AH=4Ch: end the program with an exit status.
[[noreturn]] void dos_exit(uint8_t status);

// ---- x86 port I/O ----

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
