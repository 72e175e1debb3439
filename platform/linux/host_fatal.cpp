// SPDX-License-Identifier: MIT
#include "host.h"

#include "terminal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void host_fatal(const char* format, ...)
{
    release_terminal();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(2);
}
