// SPDX-License-Identifier: MIT
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the string and memory routines with C linkage, since the compiler may emit calls to
// some by name; of the copying ones, only memmove accepts overlapping ranges.
size_t strlen(const char* text);
char* strcpy(char* destination, const char* source);
int strcmp(const char* a, const char* b);
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* a, const void* b, size_t count);

#ifdef __cplusplus
}
#endif
