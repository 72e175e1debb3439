// SPDX-License-Identifier: MIT
#include "key_screens.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

KeyScreenLog::~KeyScreenLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void KeyScreenLog::asked(const VideoModel& video)
{
    if (asked_)
        return;
    // Set even when no log is wanted: repeated checks for the same key return above until taken()
    // clears it.
    asked_ = true;
    if (!opened_) {
        // The variable is looked up and the file opened once only; after a failed open fd_ stays
        // -1 and later calls end at the check below.
        opened_ = true;
        const char* path = std::getenv("PXB7342_KEY_SCREENS");
        if (path == nullptr || *path == '\0')
            return;
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (fd_ < 0)
            std::fprintf(stderr, "%s: cannot write the key screens %s: %s\n", program_invocation_short_name,
                         path, std::strerror(errno));
    }
    if (fd_ < 0)
        return;
    const auto bytes = video.video_memory();
    // A short write also ends the log, since a partial screen would shift every later 4000-byte
    // record.
    if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        std::fprintf(stderr, "%s: cannot write the key screens: %s\n", program_invocation_short_name,
                     std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
    }
}
