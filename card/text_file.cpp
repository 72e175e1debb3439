// SPDX-License-Identifier: MIT
#include "text_file.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// Collects a descriptor's bytes block by block until end of file or the limit; the path version
// opens and closes around this loop, and the first-line version cuts its result.
std::optional<std::string> read_text(int fd, std::size_t limit)
{
    std::string text;
    char block[4096];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A signal came before any data, so the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        text.append(block, static_cast<std::size_t>(got));
    }
    // The last block may overshoot: a limit of 5000 can gather 8192 bytes.
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text = read_text(fd, limit);
    ::close(fd);
    return text;
}

std::optional<std::string> first_line_of(const std::string& path)
{
    std::optional<std::string> text = read_text_file(path);
    // Without a newline, find gives npos and min keeps the whole text.
    if (text)
        text->resize(std::min(text->size(), text->find('\n')));
    return text;
}
