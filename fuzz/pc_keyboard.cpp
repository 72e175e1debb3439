// SPDX-License-Identifier: MIT
#include "pc_keyboard.h"

#include <array>
#include <span>

namespace {

// A key of the typewriter block: its scan code, and its characters alone,
// with Shift and with Ctrl (0xFF: none; Ctrl+2 gives character 0).
struct TypingKey {
    uint8_t scan;
    uint8_t plain;
    uint8_t shifted;
    uint16_t ctrl;  // 0xFFFF: none
};

constexpr uint16_t NO = 0xFFFF;

constexpr TypingKey typing_keys[] = {
    {0x02, '1', '!', NO},    {0x03, '2', '@', 0x00}, {0x04, '3', '#', NO},   {0x05, '4', '$', NO},
    {0x06, '5', '%', NO},    {0x07, '6', '^', 0x1E}, {0x08, '7', '&', NO},   {0x09, '8', '*', NO},
    {0x0A, '9', '(', NO},    {0x0B, '0', ')', NO},   {0x0C, '-', '_', 0x1F}, {0x0D, '=', '+', NO},
    {0x10, 'q', 'Q', 0x11},  {0x11, 'w', 'W', 0x17}, {0x12, 'e', 'E', 0x05}, {0x13, 'r', 'R', 0x12},
    {0x14, 't', 'T', 0x14},  {0x15, 'y', 'Y', 0x19}, {0x16, 'u', 'U', 0x15}, {0x17, 'i', 'I', 0x09},
    {0x18, 'o', 'O', 0x0F},  {0x19, 'p', 'P', 0x10}, {0x1A, '[', '{', 0x1B}, {0x1B, ']', '}', 0x1D},
    {0x1E, 'a', 'A', 0x01},  {0x1F, 's', 'S', 0x13}, {0x20, 'd', 'D', 0x04}, {0x21, 'f', 'F', 0x06},
    {0x22, 'g', 'G', 0x07},  {0x23, 'h', 'H', 0x08}, {0x24, 'j', 'J', 0x0A}, {0x25, 'k', 'K', 0x0B},
    {0x26, 'l', 'L', 0x0C},  {0x27, ';', ':', NO},   {0x28, '\'', '"', NO},  {0x29, '`', '~', NO},
    {0x2B, '\\', '|', 0x1C}, {0x2C, 'z', 'Z', 0x1A}, {0x2D, 'x', 'X', 0x18}, {0x2E, 'c', 'C', 0x03},
    {0x2F, 'v', 'V', 0x16},  {0x30, 'b', 'B', 0x02}, {0x31, 'n', 'N', 0x0E}, {0x32, 'm', 'M', 0x0D},
    {0x33, ',', '<', NO},    {0x34, '.', '>', NO},   {0x35, '/', '?', NO},   {0x39, ' ', ' ', 0x20},
};

constexpr uint16_t key(uint8_t scan, uint8_t character)
{
    return uint16_t(scan << 8 | character);
}

// Words that no Alt is needed for, beyond the typewriter block's.
constexpr uint16_t other_plain[] = {
    key(0x0E, 0x08), key(0x0E, 0x7F),                                  // Backspace, Ctrl+Backspace
    key(0x0F, 0x09), key(0x0F, 0x00), key(0x94, 0x00),                 // Tab, Shift+Tab, Ctrl+Tab
    key(0x1C, 0x0D), key(0x1C, 0x0A),                                  // Enter, Ctrl+Enter
    key(0xE0, 0x0D), key(0xE0, 0x0A),                                  // keypad Enter (extended service)
    key(0x37, '*'), key(0x96, 0x00),                                   // keypad *, Ctrl+keypad *
    key(0x35, '/'), key(0xE0, '/'), key(0x95, 0x00),                   // keypad /, Ctrl+keypad /
    key(0x4A, '-'), key(0x4E, '+'), key(0x8E, 0x00), key(0x90, 0x00),  // keypad - +, with Ctrl
    // Keypad digits and point with NumLock on; keypad 5 without, and with
    // Ctrl (extended service)
    key(0x47, '7'), key(0x48, '8'), key(0x49, '9'), key(0x4B, '4'), key(0x4C, '5'), key(0x4D, '6'),
    key(0x4F, '1'), key(0x50, '2'), key(0x51, '3'), key(0x52, '0'), key(0x53, '.'), key(0x4C, 0x00),
    key(0x8F, 0x00), key(0x72, 0x00),  // Ctrl+PrtSc
};

// Home Up PgUp Left Right End Down PgDn Ins Del: character 0 from the
// keypad or through the classic service, 0xE0 from the grey keys through
// the extended one.
constexpr uint8_t cursor_scans[] = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};
// The same with Ctrl.
constexpr uint8_t ctrl_cursor_scans[] = {0x77, 0x8D, 0x84, 0x73, 0x74, 0x75, 0x91, 0x76, 0x92, 0x93};

// Words only Alt gives, beyond Alt+letter (the letter's scan code, 0).
constexpr uint16_t alt_only[] = {
    key(0x01, 0), key(0x0E, 0), key(0xA5, 0), key(0x1C, 0), key(0xA6, 0),  // Esc BS Tab Enter keypad-Enter
    key(0x1A, 0), key(0x1B, 0), key(0x27, 0), key(0x28, 0), key(0x29, 0),  // [ ] ; ' `
    key(0x2B, 0), key(0x33, 0), key(0x34, 0), key(0x35, 0),                // \ , . /
    key(0x37, 0), key(0x4A, 0), key(0x4E, 0), key(0xA4, 0),                // keypad * - + /
    // the cursor keys
    key(0x97, 0), key(0x98, 0), key(0x99, 0), key(0x9B, 0), key(0x9D, 0), key(0x9F, 0), key(0xA0, 0),
    key(0xA1, 0), key(0xA2, 0), key(0xA3, 0), key(0x8B, 0), key(0x8C, 0),  // F11 F12
};

std::array<PcKey, 0x10000> make_table()
{
    std::array<PcKey, 0x10000> table{};
    auto plain = [&](uint16_t word) { table[word] = PcKey::plain; };
    auto alt = [&](uint16_t word) {
        if (table[word] == PcKey::none)
            table[word] = PcKey::alt;
    };
    for (const TypingKey& k : typing_keys) {
        plain(key(k.scan, k.plain));
        plain(key(k.scan, k.shifted));
        if (k.ctrl != NO)
            plain(key(k.scan, uint8_t(k.ctrl)));
    }
    for (uint16_t word : other_plain)
        plain(word);
    for (const auto& scans : {std::span(cursor_scans), std::span(ctrl_cursor_scans)})
        for (uint8_t scan : scans) {
            plain(key(scan, 0x00));
            plain(key(scan, 0xE0));
        }
    for (int f = 0; f < 10; ++f) {
        plain(key(uint8_t(0x3B + f), 0));  // F1-F10
        plain(key(uint8_t(0x54 + f), 0));  // with Shift
        plain(key(uint8_t(0x5E + f), 0));  // with Ctrl
    }
    for (uint8_t scan : {0x85, 0x86, 0x87, 0x88, 0x89, 0x8A})  // F11 F12, Shift, Ctrl
        plain(key(scan, 0));
    // Alt: after every plain word, so that a word some key gives without
    // Alt (Alt+Space is Space) stays plain.
    for (const TypingKey& k : typing_keys)
        if (k.plain >= 'a' && k.plain <= 'z')
            alt(key(k.scan, 0));
    for (int n = 0; n < 12; ++n)  // Alt+1 ... Alt+0, Alt+- and Alt+=
        alt(key(uint8_t(0x78 + n), 0));
    for (int f = 0; f < 10; ++f)
        alt(key(uint8_t(0x68 + f), 0));
    for (uint16_t word : alt_only)
        alt(word);
    table[key(0x01, 0x1B)] = PcKey::escape;
    table[key(0x1A, 0x1B)] = PcKey::escape;
    return table;
}

}  // namespace

PcKey pc_key(uint16_t word)
{
    static const std::array<PcKey, 0x10000> table = make_table();
    return table[word];
}
