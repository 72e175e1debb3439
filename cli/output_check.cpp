// SPDX-License-Identifier: MIT
#include "output_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

bool standard_output_written(const char* program)
{
    // Closing a copy of the descriptor shows the error a close would, and
    // leaves standard output open for whatever runs after.
    const int copy = ::dup(STDOUT_FILENO);
    errno = 0;
    bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = errno;
    if (copy >= 0 && ::close(copy) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                     std::strerror(error != 0 ? error : EIO));
    return written;
}
