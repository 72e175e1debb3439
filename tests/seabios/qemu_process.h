// SPDX-License-Identifier: MIT
// The pieces of a QEMU run: the process with its trace on standard error,
// the reader that keeps the trace lines of the card's ports, and the QMP
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "dos_suite.h"

namespace pxb::seabios {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd();
};

// The trace lines of the I/O ports 0x2B0-0x2CF (around the card's
// 0x2C0-0x2CF, so that an access just outside its range shows too) and of
// isa-debug-exit, read as QEMU writes them: tens of megabytes a run, mostly
// the BIOS and the video memory.
class TraceReader {
public:
    explicit TraceReader(Fd pipe) : pipe_(std::move(pipe)), thread_([this] { read_all(); }) {}
    // Waits for the end of the stream (QEMU has exited or was killed).
    void finish();
    const std::vector<dos::PortAccessRecord>& accesses() const { return accesses_; }
    std::optional<uint8_t> debug_exit_value() const { return debug_exit_; }
    // QEMU's own messages (the first 4 KB).
    const std::string& messages() const { return messages_; }

private:
    void read_all();
    void take(std::string_view line);

    Fd pipe_;
    std::vector<dos::PortAccessRecord> accesses_;
    std::optional<uint8_t> debug_exit_;
    std::string messages_;
    std::thread thread_;
};

// The QMP connection: one command at a time, its answer a line of its own
// ({"return": ...} or {"error": ...}); other lines are events, passed over.
class Qmp {
public:
    // Retries until QEMU listens, while still_running() and up to the limit.
    bool connect(const std::filesystem::path& socket_path, const std::function<bool()>& still_running,
                 std::chrono::steady_clock::time_point deadline);
    // True when QEMU answered with "return"; the answer in *answer.
    bool command(const std::string& json, std::string* answer = nullptr);

private:
    bool read_line(std::string* line);

    Fd socket_;
    std::string buffer_;
};

// QEMU as a child process in the folder `dir` (relative names in monitor
// commands land there) with its standard error, the trace, in a pipe;
// killed and reaped on the way out if it is still there.
class QemuProcess {
public:
    QemuProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir);
    ~QemuProcess();
    QemuProcess(const QemuProcess&) = delete;
    QemuProcess& operator=(const QemuProcess&) = delete;

    bool running();
    // The wait status once QEMU has exited (by the deadline).
    std::optional<int> wait_exit(std::chrono::steady_clock::time_point deadline);
    TraceReader& trace() { return *trace_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::optional<TraceReader> trace_;
};

}  // namespace pxb::seabios
