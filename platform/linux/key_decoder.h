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

// function_key: wget_wch said KEY_CODE_YES, so code is a KEY_ value (or an
// ALT_KEY_BASE code); otherwise code is a character. Input that a PC
// keyboard cannot produce gives no word.
std::optional<uint16_t> bios_key_word(bool function_key, uint32_t code);
