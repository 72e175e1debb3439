// SPDX-License-Identifier: MIT
// The log of a long-running service (pxbmodbusd, and the kit's other
// servers): one line each on standard error, where journald keeps it. A
// flood (a connection storm, a client that keeps failing) must not fill the
// journal: of the lines of one kind (one format string) at most
// LOG_LINES_PER_SECOND go out in a second; the rest are counted, and when
// the second is over one line says how many, with the last of them:
//   … 1729 more in the last second like: refused 127.0.0.1:40212: no --allow rule holds its address
// The count goes out at the next log_line() or log_flush() after the second;
// a service's poll loop calls log_flush() and waits no longer than it says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int LOG_LINES_PER_SECOND = 5;

// Writes one line (printf format), unless its kind is held back this second.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the count of every kind whose second is over (everything: of every
// kind, as the service ends); returns the ms until the next count is due, -1
// when none is: a poll loop's timeout.
int log_flush(bool everything = false);

// The rule itself, on a clock and a writer given to it.
class LogLimiter {
public:
    using Writer = void (*)(const std::string& line, void* context);
    LogLimiter(int per_second, Writer write, void* context);

    // kind: what makes lines alike (the format string's address).
    void line(int64_t now_ms, const void* kind, const std::string& text);
    // As log_flush(), at now_ms.
    int64_t flush(int64_t now_ms, bool everything = false);

private:
    struct Kind {
        const void* key = nullptr;
        int64_t second_from_ms = 0;  // when this kind's current second began
        int written = 0;             // lines written in it
        long held = 0;               // lines held back in it
        std::string last_held;
    };
    void close_second(Kind& kind);

    int per_second_;
    Writer write_;
    void* context_;
    std::vector<Kind> kinds_;
};
