// Services of the Linux host that the kit never sees.
#pragma once

// Ends the program on a failure of the host: gives the terminal back (modes,
// colours, visible cursor) if it was taken over, writes "<program>: <message>"
// as one line on standard error and exits with status 2.
[[noreturn]] void host_fatal(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
