// SPDX-License-Identifier: MIT
// Prints every case of format_cases.h on its own line, through sprintf, for
// comparison with the host C library.
#include <stdio.h>

#include "format_cases.h"

#define PRINT_CASE(format, ...)                                                                              \
    sprintf(buffer, format, __VA_ARGS__);                                                                    \
    printf("%s\n", buffer);

int main()
{
    char buffer[400];
    PXB_FORMAT_CASES(PRINT_CASE)
    printf("--\n");
    PXB_FORMAT_CASES_EXTENDED(PRINT_CASE)
    return 0;
}
