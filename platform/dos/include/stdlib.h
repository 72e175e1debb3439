// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

#ifdef __cplusplus
extern "C" {
#endif

// Ends the program through int 21h AH=4Ch with the low byte of status.
[[noreturn]] void exit(int status);
[[noreturn]] void abort(void);
int abs(int value);

#ifdef __cplusplus
}
#endif
