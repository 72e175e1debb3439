// SPDX-License-Identifier: MIT
// Keys as the terminal delivers them (through ncurses' key decoding) turned
// into the words of the BIOS keyboard service: scan code in the high byte,
// character code in the low byte.
#pragma once

#include <cstdint>
#include <optional>

// Key codes this host defines with define_key for Alt+letter and Alt+digit
// ("ESC x" from the terminal): ALT_KEY_BASE + the lower-case ASCII code.
// Far above the codes ncurses gives to extended key names.
inline constexpr int ALT_KEY_BASE = 0x1000;
// Key codes for the keys of the numeric keypad in the terminal's application
// keypad mode (ESC O p ... ESC O y and the like): KEYPAD_KEY_BASE + the
// ASCII code the key shows ('0'-'9', '+', '-', '*', '/', '.').
inline constexpr int KEYPAD_KEY_BASE = 0x1100;
// Key sequences that are known but have no word: consumed and dropped.
inline constexpr int IGNORED_KEY = ALT_KEY_BASE - 1;

// function_key: wget_wch said KEY_CODE_YES, so code is a KEY_ value (or an
// ALT_KEY_BASE code); otherwise code is a character. Input that a PC
// keyboard cannot produce gives no word.
//
// The keypad is that of a PC with NumLock on: a keypad key the terminal sends
// as itself gives its digit or operator with the keypad's scan code (the
// keyboard service's word for keypad / is 0x352F, for keypad Enter 0x1C0D).
// A keypad key the terminal sends as a cursor key (terminfo's ka1 ... kc3 on
// a terminal whose own NumLock is off) is that cursor key, as on the PC
// with NumLock off.
std::optional<uint16_t> bios_key_word(bool function_key, uint32_t code);

// Alt with a key that types the printable ASCII character c, as the
// keyboard service (interrupt 16h, AH=00h) gives it: the Alt word of a letter,
// of a digit-row key (also through its shifted character: Alt+! is Alt+1),
// of - and =, and Alt+Space; nothing for the keys whose Alt words only the
// extended service knows ([ ] ; ' ` \ , . /).
std::optional<uint16_t> alt_key_word(uint32_t c);
