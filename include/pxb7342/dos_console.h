// SPDX-License-Identifier: MIT
// The one DOS console service a program calls beside the text console: the
// unechoed read of one key, as the demonstrations' final wait uses it.
#pragma once

#include <stdint.h>

#include "api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt 21h function 07h: waits for a key and gives its character,
// unechoed; an extended key (a function or cursor key) gives 0 first and its
// scan code on the next call.
PXB_API uint8_t dos_read_char_noecho(void);

#ifdef __cplusplus
}
#endif
