// SPDX-License-Identifier: MIT
// PXB-7342 card driver: a table of up to two cards and the six card
// operations. Every operation returns a status code, STATUS_OK on success.
//
// Register map (offsets from the base address set with SW1, one byte each):
//   base + 2n      D/A channel n (0-5), high byte of the 12-bit code (write)
//   base + 2n + 1  D/A channel n, low byte (write)
//   base + 12      digital output port 1, bits 8-15 (write)
//   base + 13      digital output port 0, bits 0-7 (write)
//   base + 14      digital input port 1, bits 8-15 (read)
//   base + 15      digital input port 0, bits 0-7 (read)
#pragma once

#include <stdint.h>

#include "api.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    STATUS_OK = 0,
    STATUS_NOT_INITIALIZED = 1,
    STATUS_BAD_CARD_NUMBER = 2,
    STATUS_BAD_BASE_ADDRESS = 4,
    STATUS_BAD_PORT = 8,
    STATUS_BAD_DA_CHANNEL = 11,
    STATUS_BAD_DI_BIT = 12,
};

// Registers a card at a base address (even, 0x200-0x3F0) and makes it the
// current card. Touches no port.
PXB_API int16_t _7342_Init(int16_t card, int16_t base);
// Makes a registered card the current one.
PXB_API int16_t _7342_Select_Card(int16_t card);
// Reads input port 0 (bits 0-7) or 1 (bits 8-15) of the current card.
PXB_API int16_t _7342_DI(int16_t port, uint8_t* byte);
// Reads one input bit (0-15) of the current card as 0 or 1.
PXB_API int16_t _7342_DI_Bit(int16_t bit, uint16_t* value);
// Writes output port 0 (bits 0-7) or 1 (bits 8-15) of the current card.
PXB_API int16_t _7342_DO(int16_t port, uint8_t byte);
// Writes a code (0-4095) to D/A channel 0-5 of the current card, high byte first.
PXB_API int16_t _7342_DA(int16_t channel, uint16_t code);

#ifdef __cplusplus
}
#endif
