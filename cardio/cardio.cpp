// SPDX-License-Identifier: MIT
#include "cardio.h"

#include "card_facts.h"
#include "pc.h"

namespace {

// Keeps a table of two cards and turns calls on the current one into byte reads and writes at its
// base plus a port offset. _7342_Init records a base and makes that card current, and
// _7342_Select_Card switches between cards that are already initialized. The input, output and D/A
// calls give STATUS_NOT_INITIALIZED until the current card has a base, and check their port, bit
// or channel number before a port is touched.
const uint16_t CARD_NOT_INITIALIZED = 255;
const int16_t LOWEST_BASE = card_facts::LOWEST_BASE;
const int16_t HIGHEST_BASE = card_facts::HIGHEST_BASE;

using card_facts::OFFSET_DI_PORT0;
using card_facts::OFFSET_DI_PORT1;
using card_facts::OFFSET_DO_PORT0;
using card_facts::OFFSET_DO_PORT1;

struct CardTable {
    uint16_t card_status[2];
    uint16_t card_base[2];
    int16_t current_card;
};

CardTable card_table = {{CARD_NOT_INITIALIZED, CARD_NOT_INITIALIZED}, {0, 0}, 0};

bool current_card_missing()
{
    return card_table.card_status[card_table.current_card] == CARD_NOT_INITIALIZED;
}

uint16_t current_base()
{
    return card_table.card_base[card_table.current_card];
}

}  // namespace

int16_t _7342_Init(int16_t card, int16_t base)
{
    if (card != 0 && card != 1)
        return STATUS_BAD_CARD_NUMBER;
    // Signed comparisons: every base from 0x8000 up counts as negative.
    if (base > HIGHEST_BASE || base < LOWEST_BASE || (base & 1) != 0) {
        // A refused base also cancels one accepted earlier: the card must go through _7342_Init
        // again. The current card does not change.
        card_table.card_status[card] = CARD_NOT_INITIALIZED;
        return STATUS_BAD_BASE_ADDRESS;
    }
    // No port is read or written here, so STATUS_OK tells that the base is acceptable, not that a
    // card answers there.
    card_table.current_card = card;
    card_table.card_base[card] = static_cast<uint16_t>(base);
    card_table.card_status[card] = 0;
    return STATUS_OK;
}

int16_t _7342_Select_Card(int16_t card)
{
    if (card != 0 && card != 1)
        return STATUS_BAD_CARD_NUMBER;
    if (card_table.card_status[card] == CARD_NOT_INITIALIZED)
        return STATUS_NOT_INITIALIZED;
    card_table.current_card = card;
    return STATUS_OK;
}

int16_t _7342_DI(int16_t port, uint8_t* byte)
{
    if (current_card_missing())
        return STATUS_NOT_INITIALIZED;
    if (port == 0) {
        *byte = port_in(static_cast<uint16_t>(current_base() + OFFSET_DI_PORT0));
        return STATUS_OK;
    }
    if (port == 1) {
        *byte = port_in(static_cast<uint16_t>(current_base() + OFFSET_DI_PORT1));
        return STATUS_OK;
    }
    return STATUS_BAD_PORT;
}

int16_t _7342_DI_Bit(int16_t bit, uint16_t* value)
{
    if (current_card_missing())
        return STATUS_NOT_INITIALIZED;
    if (bit > 15 || bit < 0)
        return STATUS_BAD_DI_BIT;
    uint8_t byte = 0;
    if (bit < 8) {
        _7342_DI(0, &byte);
    } else {
        _7342_DI(1, &byte);
        // Bits 8-15 are in the byte of port 1: bit 11 is read from there and becomes shift 3.
        bit = static_cast<int16_t>(bit - 8);
    }
    *value = static_cast<uint16_t>((static_cast<uint16_t>(byte) >> bit) & 1);
    return STATUS_OK;
}

int16_t _7342_DO(int16_t port, uint8_t byte)
{
    if (current_card_missing())
        return STATUS_NOT_INITIALIZED;
    if (port == 0) {
        port_out(static_cast<uint16_t>(current_base() + OFFSET_DO_PORT0), byte);
        return STATUS_OK;
    }
    if (port == 1) {
        port_out(static_cast<uint16_t>(current_base() + OFFSET_DO_PORT1), byte);
        return STATUS_OK;
    }
    return STATUS_BAD_PORT;
}

int16_t _7342_DA(int16_t channel, uint16_t code)
{
    if (current_card_missing())
        return STATUS_NOT_INITIALIZED;
    // Unsigned test: negative channel numbers are refused too.
    if (static_cast<uint16_t>(channel) >= card_facts::DA_CHANNELS)
        return STATUS_BAD_DA_CHANNEL;
    uint16_t high_port = static_cast<uint16_t>(current_base() + card_facts::da_high_offset(channel));
    // The high byte goes out first, then the low byte to the port after it: code 0x0ABC writes
    // 0x0A, then 0xBC.
    port_out(high_port, static_cast<uint8_t>(code >> 8));
    port_out(static_cast<uint16_t>(high_port + 1), static_cast<uint8_t>(code & 0xFF));
    return STATUS_OK;
}
