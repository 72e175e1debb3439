/* SPDX-License-Identifier: MIT */
/* Preloaded into a program under test: every write() it makes to standard
 * output is appended to the file PXB_TEST_WRITE_LOG names as one line, the
 * number of bytes written, so that a test can tell how many writes a screen
 * change took; with PXB_TEST_WRITE_LOG_BYTES=1 the line is followed by the
 * bytes themselves, so that a test can replay the terminal write by write. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static int log_fd = -2;
static int log_bytes;

__attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t count)
{
    ssize_t written = syscall(SYS_write, fd, bytes, count);
    if (fd != STDOUT_FILENO)
        return written;
    if (log_fd == -2) {
        const char* path = getenv("PXB_TEST_WRITE_LOG");
        const char* bytes_too = getenv("PXB_TEST_WRITE_LOG_BYTES");
        log_fd =
            path ? (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)
                 : -1;
        log_bytes = bytes_too && bytes_too[0] == '1';
    }
    if (log_fd >= 0) {
        char line[32];
        int length = snprintf(line, sizeof line, "%zd\n", written);
        syscall(SYS_write, log_fd, line, (size_t)length);
        if (log_bytes && written > 0)
            syscall(SYS_write, log_fd, bytes, (size_t)written);
    }
    return written;
}
