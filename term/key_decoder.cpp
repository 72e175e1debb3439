// SPDX-License-Identifier: MIT
#include "key_decoder.h"

#include <curses.h>

namespace {

// Scan codes of the US keyboard layout by ASCII code 0x20-0x7E.
constexpr uint8_t US_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  // space ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0-7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A-G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P-W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a-g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p-w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

// Scan code in the high byte, character in the low one: the A key typing 'a' gives 0x1E61. A
// character of 0 marks a key that types nothing.
constexpr uint16_t word(uint8_t scan, uint8_t character)
{
    return uint16_t(scan << 8 | character);
}

std::optional<uint16_t> character_word(uint32_t c)
{
    // Tab, Enter and Backspace are also Ctrl+I, Ctrl+M and Ctrl+H. They must be handled before the
    // Ctrl+letter range below, which would give them the scan codes of those letters.
    switch (c) {
    case 0x1B:
        return word(0x01, 0x1B);
    case '\t':
        return word(0x0F, '\t');
    case '\r':
        return word(0x1C, '\r');
    case 0x08:
    case 0x7F:
        return word(0x0E, 0x08);
    case 0x00:  // Ctrl+2 / Ctrl+Space
        return word(0x03, 0x00);
    case 0x1C:
        return word(0x2B, 0x1C);
    case 0x1D:
        return word(0x1B, 0x1D);
    case 0x1E:
        return word(0x07, 0x1E);
    case 0x1F:
        return word(0x0C, 0x1F);
    }
    // The control code is turned back into its letter to find the key: 0x03 becomes 'c', scan code
    // 0x2E, so the word is 0x2E03.
    if (c >= 0x01 && c <= 0x1A)  // Ctrl+letter
        return word(US_SCAN['a' - 1 + c - 0x20], uint8_t(c));
    if (c >= 0x20 && c <= 0x7E)
        return word(US_SCAN[c - 0x20], uint8_t(c));
    return std::nullopt;
}

// The digit-row key that types c, shifted or not: 1-9, then 0.
int digit_row_key(uint32_t c)
{
    constexpr char shifted[] = "!@#$%^&*()";
    // '1' + 9 is ':', and taking 10 from it gives '0', the last key of the row. So '1' and '!'
    // give 0, while '0' and ')' give 9.
    for (int key = 0; key < 10; ++key)
        if (c == uint32_t('1' + key) - (key == 9 ? 10 : 0) || c == uint32_t(shifted[key]))
            return key;
    return -1;
}

// Keypad keys with NumLock on, by the character they type.
std::optional<uint16_t> keypad_word(uint32_t c)
{
    // Indexed by digit. The scan code tells the keypad from the digit row: keypad 7 gives 0x4737,
    // the row's 7 gives 0x0837.
    constexpr uint8_t digit_scan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (c >= '0' && c <= '9')
        return word(digit_scan[c - '0'], uint8_t(c));
    switch (c) {
    case '+':
        return word(0x4E, '+');
    case '-':
        return word(0x4A, '-');
    case '*':
        return word(0x37, '*');
    case '/':
        return word(0x35, '/');
    case '.':
        return word(0x53, '.');
    }
    return std::nullopt;
}

std::optional<uint16_t> function_key_word(uint32_t key)
{
    // F1 to F10 have consecutive scan codes, 0x3B to 0x44; F11 and F12 do not follow on, so the
    // switch handles them.
    if (key >= uint32_t(KEY_F(1)) && key <= uint32_t(KEY_F(10)))
        return word(uint8_t(0x3B + key - KEY_F(1)), 0);
    // Both base tests are open at the top, so their order matters: a code from KEYPAD_KEY_BASE up
    // must not reach the Alt test.
    if (key >= uint32_t(KEYPAD_KEY_BASE))
        return keypad_word(key - KEYPAD_KEY_BASE);
    if (key >= uint32_t(ALT_KEY_BASE))
        return alt_key_word(key - ALT_KEY_BASE);
    switch (key) {
    case KEY_F(11):
        return word(0x85, 0);
    case KEY_F(12):
        return word(0x86, 0);
    // Shifted and keypad forms share the plain key's word, so the Shift state is lost here.
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1:
        return word(0x47, 0);
    case KEY_UP:
    case KEY_SR:
        return word(0x48, 0);
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3:
        return word(0x49, 0);
    case KEY_B2:  // keypad 5 of a terminal whose NumLock is off
        return word(0x4C, 0);
    case KEY_LEFT:
    case KEY_SLEFT:
        return word(0x4B, 0);
    case KEY_RIGHT:
    case KEY_SRIGHT:
        return word(0x4D, 0);
    case KEY_END:
    case KEY_SEND:
    case KEY_C1:
        return word(0x4F, 0);
    case KEY_DOWN:
    case KEY_SF:
        return word(0x50, 0);
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3:
        return word(0x51, 0);
    case KEY_IC:
    case KEY_SIC:
        return word(0x52, 0);
    case KEY_DC:
    case KEY_SDC:
        return word(0x53, 0);
    case KEY_BACKSPACE:
        return word(0x0E, 0x08);
    case KEY_ENTER:
        return word(0x1C, '\r');
    // Shift+Tab has Tab's scan code but character 0, which keeps it apart from Tab's 0x0F09.
    case KEY_BTAB:
        return word(0x0F, 0);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint16_t> alt_key_word(uint32_t c)
{
    // Folding to lower case makes Alt+A and Alt+Shift+A the same word, 0x1E00.
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    if (c >= 'a' && c <= 'z')
        return word(US_SCAN[c - 0x20], 0);
    // Shifted digits count as their key: '1' and '!' both give 0x7800, and '0' gives 0x8100.
    if (const int key = digit_row_key(c); key >= 0)
        return word(uint8_t(0x78 + key), 0);
    switch (c) {
    case '-':
    case '_':
        return word(0x82, 0);
    case '=':
    case '+':
        return word(0x83, 0);
    case ' ':
        return word(0x39, ' ');
    }
    return std::nullopt;
}

// The flag is needed because curses key codes and characters overlap as numbers: KEY_DOWN has the
// same value as the character U+0102.
std::optional<uint16_t> bios_key_word(bool function_key, uint32_t code)
{
    return function_key ? function_key_word(code) : character_word(code);
}
