// SPDX-License-Identifier: MIT
#include "port_bus.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Supplies a bus with no card, where reads give 0xFF and writes vanish, and the common exit for
// fatal port errors.
uint8_t empty_read(uint16_t)
{
    return 0xFF;
}

void empty_write(uint16_t, uint8_t) {}

PortFatal fatal_handler = nullptr;

}  // namespace

PortBackend empty_port_backend()
{
    return {empty_read, empty_write};
}

void set_port_fatal(PortFatal fatal)
{
    fatal_handler = fatal;
}

void port_fatal(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The handler gets the line first; if it returns, the line still goes to stderr and the
    // process exits with 2.
    if (fatal_handler)
        fatal_handler(line);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line);
    std::exit(2);
}
