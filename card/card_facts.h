// SPDX-License-Identifier: MIT
// Facts of the PXB-7342 and of how its users name it, written once for the
// driver, the simulated card and the Linux port layer. Plain constants and
// constexpr functions over bytes: the header builds for DOS as well.
//
// Register map (offsets from the base address set with SW1, one byte each):
//   base + 2n      D/A channel n (0-5), high byte of the 12-bit code (write)
//   base + 2n + 1  D/A channel n, low byte (write)
//   base + 12      digital output port 1, bits 8-15 (write)
//   base + 13      digital output port 0, bits 0-7 (write)
//   base + 14      digital input port 1, bits 8-15 (read)
//   base + 15      digital input port 0, bits 0-7 (read)
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace card_facts {

constexpr uint16_t PORT_COUNT = 16;
constexpr int DA_CHANNELS = 6;
constexpr uint16_t OFFSET_DO_PORT1 = 12;
constexpr uint16_t OFFSET_DO_PORT0 = 13;
constexpr uint16_t OFFSET_DI_PORT1 = 14;
constexpr uint16_t OFFSET_DI_PORT0 = 15;

constexpr uint16_t da_high_offset(int channel)
{
    return static_cast<uint16_t>(2 * channel);
}

// SW1 sets the base address: a multiple of 0x10 from 0x200 to 0x3F0. The
// kit's programs expect 0x2C0.
constexpr uint16_t LOWEST_BASE = 0x200;
constexpr uint16_t HIGHEST_BASE = 0x3F0;
constexpr uint16_t DEFAULT_BASE = 0x2C0;
constexpr char SW1_RULE[] = "SW1 sets a multiple of 0x10 from 0x200 to 0x3F0";

constexpr bool valid_switch_base(uint32_t base)
{
    return base >= LOWEST_BASE && base <= HIGHEST_BASE && base % PORT_COUNT == 0;
}

// Names of simulated cards: 1-48 of A-Z a-z 0-9 . _ -, not starting with
// '.' or '-' (so that a name is never an option nor a hidden file).
constexpr size_t CARD_NAME_MAX = 48;
constexpr char CARD_NAME_RULE[] = "use 1-48 letters, digits, '.', '_' or '-', not starting with '.' or '-'";

constexpr bool valid_card_name(const char* name, size_t length)
{
    if (length == 0 || length > CARD_NAME_MAX || name[0] == '.' || name[0] == '-')
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// Numbers as users type them for a card: decimal, or hexadecimal after 0x
// or 0X, digits only (no sign, no space), at most 0xFFFFFFFF.
constexpr bool parse_number(const char* text, size_t length, uint32_t* value)
{
    uint32_t radix = 10;
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text += 2;
        length -= 2;
    }
    if (length == 0)
        return false;
    uint32_t result = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        uint32_t digit = radix;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        if (digit >= radix || result > (0xFFFFFFFFu - digit) / radix)
            return false;
        result = result * radix + digit;
    }
    *value = result;
    return true;
}

}  // namespace card_facts
