// SPDX-License-Identifier: MIT
// A child process on an 80 x 25 pseudo-terminal, for measuring what the
// host sends to a terminal and what it costs. The parent reads everything
// the child writes to the terminal and counts it. With PXB_BENCH_CAPTURE
// naming a file, every byte read is also appended there, for a look by hand.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// The child's end of the message pipes.
class ChildLink {
public:
    ChildLink(int to_parent, int from_parent) : to_parent_(to_parent), from_parent_(from_parent) {}
    // Sends a value to the parent, then waits until the parent has read the
    // terminal output written so far.
    void report(double value);

private:
    int to_parent_, from_parent_;
};

class PtySession {
public:
    using Body = std::function<void(ChildLink&)>;

    // Runs body in a child (which then exits with status 0 through exit()).
    PtySession(const std::string& term, Body body);
    // Runs a program; extra_env entries are "NAME=value".
    PtySession(const std::string& term, const std::vector<std::string>& argv,
               const std::vector<std::string>& extra_env);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Reads output until none has come for `quiet`; returns the bytes read
    // since the last call.
    size_t drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));
    // Waits for the child's next report, reading output meanwhile; then
    // drains and lets the child go on. The bytes since the last drain go to
    // *bytes when asked for.
    double wait_report(size_t* bytes = nullptr);
    // Reads output until at least one byte came; returns when.
    std::chrono::steady_clock::time_point wait_output(std::chrono::milliseconds limit);
    void type(const std::string& bytes);
    // Waits for the child to end; its status as a shell shows it.
    int wait_exit(rusage* usage = nullptr);
    pid_t pid() const { return pid_; }
    // When the child was started, and when the last output byte was read.
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::chrono::steady_clock::time_point last_output() const { return last_output_; }
    // The processor time (user and system) the child's threads have used
    // so far, to the nanosecond where /proc has it; 0 if unknown.
    double cpu_seconds() const;
    // write() calls the child has made so far (from /proc), -1 if unknown.
    long write_calls() const;
    // How often the child's threads have gone to sleep and been woken so
    // far (their voluntary context switches, from /proc).
    long wakeups() const;

private:
    void start(const std::string& term, const std::function<void()>& in_child);
    // Reads what is there within timeout_ms; returns the bytes read.
    size_t read_output(int timeout_ms);

    int master_ = -1;
    int from_child_ = -1, to_child_ = -1;
    pid_t pid_ = -1;
    size_t pending_bytes_ = 0;
    bool exited_ = false;
    std::chrono::steady_clock::time_point started_{}, last_output_{};
};

// Whether ncurses has a terminfo entry for term on this machine.
bool terminal_type_known(const std::string& term);
// The bytes the terminal sends for a key (a terminfo capability such as
// "kf3"); empty when it has none.
std::string key_sequence(const std::string& term, const char* cap);
