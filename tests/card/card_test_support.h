// SPDX-License-Identifier: MIT
// Simulated cards of a test's own, and programs run as child processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace card_test {

// A card name no other test (or test process) uses.
std::string unique_card_name(std::string_view tag);

// A fresh simulated card name whose segment is removed at the end of scope.
class ScopedCard {
public:
    explicit ScopedCard(std::string_view tag);
    ~ScopedCard();
    ScopedCard(const ScopedCard&) = delete;
    ScopedCard& operator=(const ScopedCard&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

struct ProgramRun {
    int exit_status = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::vector<std::string> err_lines() const;
    std::vector<std::string> out_lines() const;
};

// Environment changes for a child: a value, or nullopt to remove the variable.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A program running beside the test, its standard output read line by line.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const EnvChanges& env = {});
    ~RunningProgram();  // kills the program if it still runs
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The next line of standard output; nullopt at its end or when none comes
    // within the limit (a guard against a hung test, not a measure of speed).
    std::optional<std::string> next_line(int limit_seconds = 30);
    void send_signal(int signal);
    // Reads the rest of the output and waits for the end.
    ProgramRun finish();

private:
    bool read_some(int limit_ms);

    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_buffer_;
    ProgramRun run_;
};

// Runs a program to its end with no standard input, capturing its output.
ProgramRun run_program(const std::vector<std::string>& argv, const EnvChanges& env = {});

std::vector<std::string> split_lines(const std::string& text);

// Whether the descriptor turns readable within the time.
bool readable(int fd, int timeout_ms);

// Makes this process (a test's child, run by root) the user and group
// nobody (65534), as a service that has given up root; false when it
// cannot.
bool become_nobody();

}  // namespace card_test
