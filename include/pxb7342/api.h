// SPDX-License-Identifier: MIT
// PXB_API marks the functions libpxb7342 offers a program of one's own;
// everything else in the library stays inside it.
#pragma once

#if defined(__GNUC__) && defined(__ELF__)
#define PXB_API __attribute__((visibility("default")))
#else
#define PXB_API
#endif
