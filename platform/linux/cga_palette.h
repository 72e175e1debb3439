// SPDX-License-Identifier: MIT
// The 16 colours of the CGA text attribute and how they reach a terminal.
#pragma once

#include <stdint.h>

// The real CGA palette, 0xRRGGBB, by colour number 0-15 (attribute nibble).
inline constexpr uint32_t CGA_RGB[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Nearest entries of the xterm 256-colour palette (colour cube and grey
// ramp; no channel more than 10/255 off, the cube has no level for 0x55);
// the palette's first 16 entries are left alone because terminal themes
// redefine them.
inline constexpr uint8_t CGA_TO_XTERM256[16] = {
    16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231,
};

// ANSI colour order differs from the CGA's: CGA 1 is blue, ANSI 1 is red.
// Colours 8-15 are the bright versions of 0-7 (index + 8 on 16-colour
// terminals, bold on 8-colour ones).
inline constexpr uint8_t CGA_TO_ANSI[16] = {
    0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15,
};
