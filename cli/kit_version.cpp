// SPDX-License-Identifier: MIT
#include "kit_version.h"

#include "pxb7342/version.h"

#include <cstdio>

// Fills the notice from the macros of pxb7342/version.h and writes it to standard output.
void print_kit_version(const char* program)
{
    std::printf("%s (PXB-7342 kit) %s\n%s\nLicense %s.\n", program, PXB7342_VERSION, PXB7342_COPYRIGHT,
                PXB7342_LICENSE);
}
