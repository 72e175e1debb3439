// SPDX-License-Identifier: MIT
// Formatted output of the DOS build. Conversions: d i u x X o c s p f % with
// the flags - 0 + space #, a width and a precision (also *), and the length
// modifiers h hh l ll L. Standard output goes to DOS handle 1 through
// int 21h AH=40h; "\n" is written as CR LF, as DOS text files have it.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#define EOF (-1)

#ifdef __cplusplus
extern "C" {
#endif

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, va_list args);
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf(char* buffer, const char* format, va_list args);
int vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int putchar(int c);
int puts(const char* text);

#ifdef __cplusplus
}
#endif
