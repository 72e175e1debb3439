// SPDX-License-Identifier: MIT
#pragma once

// Takes both sizes from the compiler itself, so they match its own sizeof and pointer subtraction.
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;

#ifndef __cplusplus
#define NULL ((void*)0)
#else
#define NULL nullptr
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)
