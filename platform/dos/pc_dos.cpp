// SPDX-License-Identifier: MIT
// The seam on a real PC: BIOS video and keyboard, DOS services, in/out.
#include "pc.h"

#include "dos_file.h"
#include "intcall.h"
#include "test_hooks.h"

namespace {

// Turns each console, clock and port request into one software interrupt or port instruction. A
// call packs its byte arguments into 16-bit registers, high byte first, issues the interrupt
// through a DosRegs block and takes any result from the registers written back. Key waits, program
// end and port accesses also pass through test hooks, whose place before or after the hardware
// step matters.
uint16_t word(uint8_t high, uint8_t low)
{
    return static_cast<uint16_t>(high << 8 | low);
}

// Serves only the video calls that return nothing: the registers written back are dropped with the
// local block.
void video(uint8_t function, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx)
{
    DosRegs regs = {word(function, al), bx, cx, dx, 0, 0, 0};
    int10h(&regs);
}

}  // namespace

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    video(0x01, 0, 0, word(start_line, end_line), 0);
}

void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column)
{
    video(0x02, 0, word(page, 0), 0, word(row, column));
}

void bios_write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count)
{
    video(0x09, character, word(page, attr), count, 0);
}

// The attribute goes in BH and colours the blank lines that scroll in; a line count of 0 makes the
// BIOS clear the whole window.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    video(0x06, lines, word(attr, 0), word(top, left), word(bottom, right));
}

void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    video(0x07, lines, word(attr, 0), word(top, left), word(bottom, right));
}

void bios_teletype(uint8_t character, uint8_t colour)
{
    video(0x0E, character, colour, 0, 0);
}

uint8_t bios_get_video_mode(void)
{
    // The mode comes back in AL and the column count in AH, which the cast drops.
    DosRegs regs = {0x0F00, 0, 0, 0, 0, 0, 0};
    int10h(&regs);
    return static_cast<uint8_t>(regs.ax);
}

uint16_t bios_read_key(void)
{
    // Runs before the interrupt because int 16h function 0 does not return until a key arrives.
    test_before_key_wait();
    DosRegs regs = {0x0000, 0, 0, 0, 0, 0, 0};
    int16h(&regs);
    return regs.ax;
}

uint8_t dos_input_ready(void)
{
    test_before_key_wait();
    DosRegs regs = {0x0B00, 0, 0, 0, 0, 0, 0};
    int21h(&regs);
    return static_cast<uint8_t>(regs.ax);
}

uint8_t dos_read_char_noecho(void)
{
    test_before_key_wait();
    DosRegs regs = {0x0700, 0, 0, 0, 0, 0, 0};
    int21h(&regs);
    return static_cast<uint8_t>(regs.ax);
}

void dos_write_stdout(const char* bytes, uint16_t length)
{
    DosRegs regs = {0x4000, 1, length, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes)), 0, 0, 0};
    int21h(&regs);
}

void dos_get_command_tail(char* buffer, uint16_t capacity)
{
    dos_command_tail(buffer, capacity);
}

void dos_get_time(uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* hundredths)
{
    // DOS returns hour and minute in CH and CL, second and hundredths in DH and DL.
    DosRegs regs = {0x2C00, 0, 0, 0, 0, 0, 0};
    int21h(&regs);
    *hour = static_cast<uint8_t>(regs.cx >> 8);
    *minute = static_cast<uint8_t>(regs.cx);
    *second = static_cast<uint8_t>(regs.dx >> 8);
    *hundredths = static_cast<uint8_t>(regs.dx);
}

void dos_exit(uint8_t status)
{
    // Must come first: function 4Ch does not return, so nothing after it runs.
    test_at_exit();
    DosRegs regs = {word(0x4C, status), 0, 0, 0, 0, 0, 0};
    int21h(&regs);
    __builtin_unreachable();
}

uint8_t port_in(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    // Recorded after the read, since the value is not known before it; port_out records before its
    // write.
    test_record_port(PORT_READ, port, value);
    return value;
}

void port_out(uint16_t port, uint8_t value)
{
    test_record_port(PORT_WRITE, port, value);
    asm volatile("outb %0, %1" : : "a"(value), "d"(port));
}
