// SPDX-License-Identifier: MIT
#include "card_test_support.h"

#include "sim_card.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives card tests their own simulated cards and runs programs as children whose output is
// captured through two pipes. A running program is built by fork and exec, then read through one
// polling step that feeds both the line reader and the final collection. Standard output waits in
// a buffer until a line is taken or the run finishes, while standard error goes directly into the
// result. Finishing drains both pipes before reaping the child.
extern char** environ;

namespace card_test {

std::string unique_card_name(std::string_view tag)
{
    // The process id separates test processes and the counter separates calls within one: tag
    // "wait" in process 4711 gives "test-wait-4711-1", then "test-wait-4711-2".
    static std::atomic<int> counter{0};
    return "test-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

ScopedCard::ScopedCard(std::string_view tag) : name_(unique_card_name(tag))
{
    // A segment may remain from an earlier process that had the same id and never reached its
    // destructor.
    sim::Card::remove(name_);
}

ScopedCard::~ScopedCard()
{
    sim::Card::remove(name_);
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b", and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ProgramRun::err_lines() const
{
    return split_lines(err);
}

std::vector<std::string> ProgramRun::out_lines() const
{
    return split_lines(out);
}

namespace {

std::vector<std::string> child_environment(const EnvChanges& changes)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        bool changed = false;
        // The '=' check keeps a change to PXB from also dropping PXB7342_CARD.
        for (const auto& change : changes)
            changed = changed || (text.starts_with(change.first) && text.size() > change.first.size() &&
                                  text[change.first.size()] == '=');
        if (!changed)
            env.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

// The result points into the given strings, which must outlive it unchanged; execve needs the
// closing null.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const EnvChanges& env)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = child_environment(env);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(environment);

    // Close-on-exec keeps these ends out of other executed children, where a stray write end would
    // delay end of file. The copies dup2 makes on 1 and 2 lack the flag and survive.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        // Reached only if execve fails; descriptor 2 is already the pipe, so the message lands in
        // the captured errors.
        std::fprintf(stderr, "exec %s: %s\n", arg_pointers[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

RunningProgram::~RunningProgram()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        finish();
    }
}

bool RunningProgram::read_some(int limit_ms)
{
    // Once a stream is closed its descriptor is -1, which poll ignores.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, limit_ms) <= 0)
        return false;
    int* fd_of[2] = {&out_fd_, &err_fd_};
    std::string* sinks[2] = {&out_buffer_, &run_.err};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(*fd_of[i]);
            *fd_of[i] = -1;
        }
    }
    return true;
}

// Given "main\ninit 0\n" in the buffer, returns "main", moves "main\n" to the result and keeps
// "init 0\n".
std::optional<std::string> RunningProgram::next_line(int limit_seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    for (;;) {
        auto end = out_buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = out_buffer_.substr(0, end);
            run_.out += out_buffer_.substr(0, end + 1);
            out_buffer_.erase(0, end + 1);
            return line;
        }
        // Recomputed each round, since a partial line or error output also ends a read early.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (out_fd_ < 0 || left.count() <= 0)
            return std::nullopt;
        read_some(static_cast<int>(left.count()));
    }
}

void RunningProgram::send_signal(int signal)
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

ProgramRun RunningProgram::finish()
{
    // Draining comes before waitpid, because a child blocked on a full pipe would never exit.
    while (out_fd_ >= 0 || err_fd_ >= 0)
        read_some(-1);
    run_.out += out_buffer_;
    out_buffer_.clear();
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Stops later signals or the destructor from hitting a reused process id.
        pid_ = -1;
        if (WIFEXITED(status))
            run_.exit_status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run_.signal = WTERMSIG(status);
    }
    return run_;
}

ProgramRun run_program(const std::vector<std::string>& argv, const EnvChanges& env)
{
    return RunningProgram(argv, env).finish();
}

bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

bool become_nobody()
{
    // Group first: without root's user id the group change would be refused.
    return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
}

}  // namespace card_test
