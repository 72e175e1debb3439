// SPDX-License-Identifier: MIT
// Program end and the few C++ run-time entry points the compiler may call.
#include <stdlib.h>

#include "pc.h"

extern "C" {

void exit(int status)
{
    dos_exit(static_cast<uint8_t>(status));
}

void abort(void)
{
    dos_exit(255);
}

int abs(int value)
{
    return value < 0 ? -value : value;
}

// Static objects with destructors register them here; a program that ends
// has nothing to tear down, so none is kept.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*)
{
    return 0;
}

void __cxa_pure_virtual()
{
    abort();
}

}  // extern "C"
