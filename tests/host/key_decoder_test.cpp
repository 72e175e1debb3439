// SPDX-License-Identifier: MIT
// Terminal keys, as ncurses decodes them, become the words of the BIOS
// keyboard service; what a PC keyboard cannot type is dropped.
#include "key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// One key as the terminal side delivers it and the word expected for it. function_key tells
// whether code is a curses KEY_ value or a plain character, and both go to bios_key_word
// unchanged. An empty word means the key must be dropped, which is not the same as a word of zero.
struct KeyCase {
    const char* name;
    bool function_key;
    uint32_t code;
    std::optional<uint16_t> word;
    // GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name
    // rather than as the raw bytes of the struct.
    friend void PrintTo(const KeyCase& k, std::ostream* out) { *out << k.name; }
};

// Each word holds the scan code in its high byte and the character in its low byte: 'a' is 0x1E61,
// scan code 0x1E and character 0x61. Keys that type no character, such as F1 with 0x3B00, have a
// zero low byte. The names become test names, so each must be unique and made of letters and
// digits.
const KeyCase key_cases[] = {
    {"Esc", false, 0x1B, 0x011B},
    {"Tab", false, '\t', 0x0F09},
    {"Space", false, ' ', 0x3920},
    {"Enter", false, '\r', 0x1C0D},
    {"KeypadEnter", true, KEY_ENTER, 0x1C0D},
    {"BackspaceAsDel", false, 0x7F, 0x0E08},
    {"BackspaceAsCtrlH", false, 0x08, 0x0E08},
    {"BackspaceKey", true, KEY_BACKSPACE, 0x0E08},
    {"ShiftTab", true, KEY_BTAB, 0x0F00},
    {"F1", true, KEY_F(1), 0x3B00},
    {"F2", true, KEY_F(2), 0x3C00},
    {"F3", true, KEY_F(3), 0x3D00},
    {"F10", true, KEY_F(10), 0x4400},
    {"F11", true, KEY_F(11), 0x8500},
    {"F12", true, KEY_F(12), 0x8600},
    {"Home", true, KEY_HOME, 0x4700},
    {"Up", true, KEY_UP, 0x4800},
    {"PgUp", true, KEY_PPAGE, 0x4900},
    {"Left", true, KEY_LEFT, 0x4B00},
    {"Right", true, KEY_RIGHT, 0x4D00},
    {"End", true, KEY_END, 0x4F00},
    {"Down", true, KEY_DOWN, 0x5000},
    {"PgDn", true, KEY_NPAGE, 0x5100},
    {"Ins", true, KEY_IC, 0x5200},
    {"Del", true, KEY_DC, 0x5300},
    {"KeypadHome", true, KEY_A1, 0x4700},
    {"KeypadPgDn", true, KEY_C3, 0x5100},
    {"ShiftLeftIsLeft", true, KEY_SLEFT, 0x4B00},
    {"ShiftUpIsUp", true, KEY_SR, 0x4800},
    {"ShiftDelIsDel", true, KEY_SDC, 0x5300},
    {"LowerA", false, 'a', 0x1E61},
    {"UpperA", false, 'A', 0x1E41},
    {"LowerZ", false, 'z', 0x2C7A},
    {"Digit1", false, '1', 0x0231},
    {"Digit0", false, '0', 0x0B30},
    {"Exclamation", false, '!', 0x0221},
    {"At", false, '@', 0x0340},
    {"Minus", false, '-', 0x0C2D},
    {"Underscore", false, '_', 0x0C5F},
    {"Plus", false, '+', 0x0D2B},
    {"Quote", false, '\'', 0x2827},
    {"DoubleQuote", false, '"', 0x2822},
    {"Backquote", false, '`', 0x2960},
    {"Tilde", false, '~', 0x297E},
    {"Backslash", false, '\\', 0x2B5C},
    {"Bar", false, '|', 0x2B7C},
    {"Slash", false, '/', 0x352F},
    {"Question", false, '?', 0x353F},
    {"CtrlA", false, 0x01, 0x1E01},
    {"CtrlC", false, 0x03, 0x2E03},
    {"CtrlJ", false, 0x0A, 0x240A},
    {"CtrlZ", false, 0x1A, 0x2C1A},
    {"CtrlSpace", false, 0x00, 0x0300},
    {"AltX", true, uint32_t(ALT_KEY_BASE + 'x'), 0x2D00},
    {"Alt1", true, uint32_t(ALT_KEY_BASE + '1'), 0x7800},
    {"Alt0", true, uint32_t(ALT_KEY_BASE + '0'), 0x8100},
    {"NonAsciiCharacterIsDropped", false, 0xE9, std::nullopt},
    {"WideCharacterIsDropped", false, 0x263A, std::nullopt},
    {"ShiftF1IsDropped", true, KEY_F(13), std::nullopt},
    {"MouseIsDropped", true, KEY_MOUSE, std::nullopt},
    {"ExtendedKeyNameIsDropped", true, KEY_MAX + 20, std::nullopt},
    {"IgnoredModifiedKeyIsDropped", true, ALT_KEY_BASE - 1, std::nullopt},
};

class KeyDecoder : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoder, GivesTheBiosWord)
{
    const KeyCase& k = GetParam();
    const std::optional<uint16_t> word = bios_key_word(k.function_key, k.code);
    // Stops the test when only one side has a word, so testing word alone is enough before both
    // are dereferenced.
    ASSERT_EQ(word.has_value(), k.word.has_value());
    if (word) {
        EXPECT_EQ(*word, *k.word) << std::hex << "got 0x" << *word << ", expected 0x" << *k.word;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoder, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoderAscii, EveryPrintableCharacterKeepsItsCodeUnderAScanCode)
{
    // 0x20 to 0x7E is the whole of printable ASCII. The assertion in the loop guards the
    // dereferences after it.
    for (uint32_t c = 0x20; c <= 0x7E; ++c) {
        const std::optional<uint16_t> word = bios_key_word(false, c);
        ASSERT_TRUE(word) << c;
        EXPECT_EQ(*word & 0xFF, c);
        EXPECT_NE(*word >> 8, 0) << "character " << char(c);
    }
}

TEST(KeyDecoderAscii, ShiftedCharactersShareTheirKeysScanCode)
{
    // Each string is one key of the US layout, the plain character first and the shifted one
    // second.
    const char* pairs[] = {"`~", "1!", "2@", "3#", "4$",  "5%", "6^",  "7&", "8*", "9(", "0)",
                           "-_", "=+", "[{", "]}", "\\|", ";:", "'\"", ",<", ".>", "/?"};
    for (const char* p : pairs)
        EXPECT_EQ(*bios_key_word(false, uint8_t(p[0])) >> 8, *bios_key_word(false, uint8_t(p[1])) >> 8) << p;
    for (char c = 'a'; c <= 'z'; ++c) {
        // The shift drops the character and leaves the scan code, so 'a' gives 0x1E61 >> 8 = 0x1E.
        // Shift, Ctrl and Alt are then compared with it.
        const int scan = *bios_key_word(false, uint8_t(c)) >> 8;
        EXPECT_EQ(scan, *bios_key_word(false, uint8_t(c - 'a' + 'A')) >> 8) << c;
        // Ctrl+H, Ctrl+I and Ctrl+M are what Backspace, Tab and Enter send.
        if (c != 'h' && c != 'i' && c != 'm') {
            // Ctrl codes count from 1 at 'a', so 'c' gives 3, whose word is 0x2E03. The letters
            // left out would give 8, 9 and 13, which carry the scan codes of other keys.
            EXPECT_EQ(scan, *bios_key_word(false, uint8_t(c - 'a' + 1)) >> 8) << "Ctrl+" << c;
        }
        // Only letters keep their scan code under Alt. Digits do not: '1' is 0x0231 but Alt+1 is
        // 0x7800, so they stay in the table above.
        EXPECT_EQ(scan, *bios_key_word(true, uint32_t(ALT_KEY_BASE + c)) >> 8) << "Alt+" << c;
    }
}

}  // namespace
