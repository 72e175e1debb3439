// SPDX-License-Identifier: MIT
#pragma once

// Maps variable-argument access straight onto the compiler's built-ins, so it needs no run-time
// code.
typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_arg(ap, type) __builtin_va_arg(ap, type)
#define va_end(ap) __builtin_va_end(ap)
#define va_copy(dst, src) __builtin_va_copy(dst, src)
