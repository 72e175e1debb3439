// SPDX-License-Identifier: MIT
// A card driver whose registration always fails; the I/O operations then
// report a card that is not initialised, as the real driver would.
#include "cardio.h"

int16_t _7342_Init(int16_t, int16_t)
{
    return STATUS_BAD_BASE_ADDRESS;
}
int16_t _7342_Select_Card(int16_t)
{
    return STATUS_NOT_INITIALIZED;
}
int16_t _7342_DI(int16_t, uint8_t*)
{
    return STATUS_NOT_INITIALIZED;
}
int16_t _7342_DI_Bit(int16_t, uint16_t*)
{
    return STATUS_NOT_INITIALIZED;
}
int16_t _7342_DO(int16_t, uint8_t)
{
    return STATUS_NOT_INITIALIZED;
}
int16_t _7342_DA(int16_t, uint16_t)
{
    return STATUS_NOT_INITIALIZED;
}
