// SPDX-License-Identifier: MIT
#include "log_lines.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Limits how many log lines of one kind go out per second, and writes what passes to standard
// error. log_line() formats the text and hands it, with the monotonic time, to one shared
// LogLimiter, which keeps a record per key. Lines are written until the quota of that key's second
// is used up, then only counted. The count goes out through close_second(), reached from the next
// line of that kind or from flush().
constexpr int64_t SECOND_MS = 1000;

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void to_standard_error(const std::string& line, void*)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

LogLimiter& service_log()
{
    static LogLimiter limiter(LOG_LINES_PER_SECOND, to_standard_error, nullptr);
    return limiter;
}

}  // namespace

LogLimiter::LogLimiter(int per_second, Writer write, void* context)
    : per_second_(per_second), write_(write), context_(context)
{}

// Leaves second_from_ms alone: line() and flush() each set their own start afterwards.
void LogLimiter::close_second(Kind& kind)
{
    if (kind.held > 0)
        write_("… " + std::to_string(kind.held) + " more in the last second like: " + kind.last_held,
               context_);
    kind.held = 0;
    kind.written = 0;
    kind.last_held.clear();
}

void LogLimiter::line(int64_t now_ms, const void* key, const std::string& text)
{
    Kind* kind = nullptr;
    for (Kind& k : kinds_)
        if (k.key == key)
            kind = &k;
    if (!kind) {
        // Adding a record may move the others, so the pointer must not outlive this call.
        kind = &kinds_.emplace_back();
        kind->key = key;
        kind->second_from_ms = now_ms;
    } else if (now_ms - kind->second_from_ms >= SECOND_MS) {
        close_second(*kind);
        kind->second_from_ms = now_ms;
    }
    if (kind->written < per_second_) {
        ++kind->written;
        write_(text, context_);
    } else {
        ++kind->held;
        kind->last_held = text;
    }
}

int64_t LogLimiter::flush(int64_t now_ms, bool everything)
{
    int64_t next = -1;
    for (Kind& kind : kinds_) {
        if (kind.held == 0)
            continue;
        // With lines held in a second begun at 5000, a flush at 5400 returns 600.
        const int64_t due = kind.second_from_ms + SECOND_MS;
        if (now_ms >= due || everything) {
            close_second(kind);
            // The next line of this kind starts a second of its own.
            kind.second_from_ms = now_ms - SECOND_MS;
        } else if (next < 0 || due - now_ms < next) {
            next = due - now_ms;
        }
    }
    return next;
}

void log_line(const char* format, ...)
{
    char line[600];
    va_list args;
    va_start(args, format);
    // Text beyond 599 bytes is cut off.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    service_log().line(monotonic_ms(), format, line);
}

int log_flush(bool everything)
{
    return static_cast<int>(service_log().flush(monotonic_ms(), everything));
}
