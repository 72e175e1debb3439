// SPDX-License-Identifier: MIT
#include "host.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Null until host_set_stop is called; a failure before then only prints its message and exits.
void (*stop_hook)() = nullptr;

}  // namespace

void host_set_stop(void (*stop)())
{
    stop_hook = stop;
}

void host_fatal(const char* format, ...)
{
    if (stop_hook)
        stop_hook();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    // exit still runs the registered exit handlers, after the stop has already run.
    std::exit(2);
}
