// SPDX-License-Identifier: MIT
#include "pty_session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <term.h>
#include <unistd.h>

namespace {

// A pipe or terminal may take only part of the data, so this loops until all of it is written. An
// interrupted call is retried; any other failure drops the rest without telling the caller.
void write_fully(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= size_t(n);
    }
}

// False means end of file or an error came before size bytes did; wait_report() relies on this to
// notice a child that has ended.
bool read_fully(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

// Blocks until wait_report() has collected the terminal output and sent its acknowledging byte, so
// what the child draws next is not counted with this report.
void ChildLink::report(double value)
{
    write_fully(to_parent_, &value, sizeof value);
    char ack;
    read_fully(from_parent_, &ack, 1);
}

PtySession::PtySession(const std::string& term, Body body)
{
    start(term, [&] {
        // start() left the pipe ends at fds 3 and 4.
        ChildLink link(3, 4);
        body(link);
        // exit, unlike _exit, runs the exit handlers and flushes stdio, so output the body left
        // buffered still reaches the terminal.
        std::exit(0);
    });
}

PtySession::PtySession(const std::string& term, const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env)
{
    // execv does not search PATH, so argv must be non-empty and start with a path. The extra
    // variables are set after TERM and the locale, and can therefore override them.
    start(term, [&] {
        for (const std::string& entry : extra_env)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    });
}

void PtySession::start(const std::string& term, const std::function<void()>& in_child)
{
    int to_parent[2], from_parent[2];
    if (pipe(to_parent) != 0 || pipe(from_parent) != 0)
        throw std::runtime_error("pipe failed");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    // Anything still buffered in stdio would be copied by fork and could be printed twice.
    std::fflush(nullptr);
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only a session leader without a controlling terminal can take one with TIOCSCTTY. Being
        // the controlling terminal is what lets a typed \x03 arrive as SIGINT.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // The order matters. With 0 to 2 already open and 3 the first free descriptor, the pipes
        // are 3, 4 and 5, 6: 4 is copied to 3 before 5 overwrites 4.
        dup2(to_parent[1], 3);
        dup2(from_parent[0], 4);
        // Drops the child's copies of the master and of the parent's pipe ends; holding the latter
        // would keep it from seeing end of file when the parent goes away.
        for (int fd = 5; fd < 256; ++fd)
            close(fd);
        setenv("TERM", term.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        // If inherited, these could replace the terminal description or the 80 x 25 size set
        // above.
        unsetenv("TERMINFO");
        unsetenv("LINES");
        unsetenv("COLUMNS");
        in_child();
        _exit(0);
    }
    close(slave);
    // While the parent held this write end open, from_child_ would never report end of file after
    // the child's death, and wait_report() would wait forever.
    close(to_parent[1]);
    close(from_parent[0]);
    from_child_ = to_parent[0];
    to_child_ = from_parent[1];
    // read_output() reads until nothing is left, which would block on a blocking descriptor.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession()
{
    // After wait_exit() has reaped the child its pid may belong to another process, so it must not
    // be signalled.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(from_child_);
    close(to_child_);
}

// Waits up to timeout_ms for the first bytes only, then takes everything available. The bytes are
// also added to pending_bytes_, which the next drain() hands out.
size_t PtySession::read_output(int timeout_ms)
{
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return 0;
    size_t total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (const char* file = std::getenv("PXB_BENCH_CAPTURE")) {
            // Everything the terminal received, for looking at by hand.
            const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                write_fully(fd, buffer, size_t(n));
                close(fd);
            }
        }
        total += size_t(n);
        last_output_ = std::chrono::steady_clock::now();
    }
    pending_bytes_ += total;
    return total;
}

// Returns once no output has come for the quiet time: with 200 ms, output at 150 ms moves the end
// to about 350 ms. The count includes bytes that earlier read_output() calls left pending.
size_t PtySession::drain(std::chrono::milliseconds quiet)
{
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < quiet)
        if (read_output(5) > 0)
            last = std::chrono::steady_clock::now();
    const size_t bytes = pending_bytes_;
    pending_bytes_ = 0;
    return bytes;
}

double PtySession::wait_report(size_t* bytes)
{
    double value = 0;
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {from_child_, POLLIN, 0}};
        if (poll(p, 2, 1000) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        // The terminal is emptied while waiting, since a child blocked on a full terminal would
        // never get to its report.
        if (p[0].revents & POLLIN)
            read_output(0);
        if (p[1].revents & (POLLIN | POLLHUP)) {
            if (!read_fully(from_child_, &value, sizeof value))
                throw std::runtime_error("the child ended before reporting");
            break;
        }
    }
    // The child is still waiting in report(), so this collects the tail of its output before the
    // acknowledgement lets it continue.
    const size_t got = drain();
    if (bytes)
        *bytes = got;
    write_fully(to_child_, "k", 1);
    return value;
}

// The time returned is taken just after the first output was read, or at the limit if none came;
// the two are not told apart. The bytes stay pending for the next drain().
std::chrono::steady_clock::time_point PtySession::wait_output(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
        if (read_output(1) > 0)
            break;
    return std::chrono::steady_clock::now();
}

void PtySession::type(const std::string& bytes)
{
    write_fully(master_, bytes.data(), bytes.size());
}

// Output is read between the checks so that a child writing its last screen cannot block on a full
// terminal. A child killed by a signal gives 128 plus its number, such as 130 for SIGINT.
int PtySession::wait_exit(rusage* usage)
{
    int status = 0;
    rusage own{};
    for (;;) {
        read_output(5);
        const pid_t done = wait4(pid_, &status, WNOHANG, usage ? usage : &own);
        if (done == pid_)
            break;
    }
    drain(std::chrono::milliseconds(20));
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool terminal_type_known(const std::string& term)
{
    int error = 0;
    const int fd = open("/dev/null", O_WRONLY);
    // With a place to store the error, setupterm returns a failure instead of printing a message
    // and ending the program.
    const bool known = setupterm(term.c_str(), fd, &error) == 0 /* OK */;
    if (known)
        del_curterm(cur_term);
    close(fd);
    return known;
}

namespace {

// The sum over every thread of a process of one number in
// /proc/PID/task/*/FILE: the first number of the first line that `format`
// (a scanf format with one %lld) reads.
long long per_thread_sum(pid_t pid, const char* file, const char* format)
{
    const std::string tasks_path = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(tasks_path.c_str());
    if (!tasks)
        return -1;
    long long sum = 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string name = tasks_path + "/" + task->d_name + "/" + file;
        FILE* f = std::fopen(name.c_str(), "r");
        // A thread can end between the listing and the open; it is then left out of the sum.
        if (!f)
            continue;
        char line[256];
        long long value = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, format, &value) == 1) {
                sum += value;
                break;
            }
        std::fclose(f);
    }
    closedir(tasks);
    return sum;
}

}  // namespace

// Counts how often the live threads gave up the processor of their own accord, as when blocking.
// It reads /proc, so it must be called before wait_exit() reaps the child.
long PtySession::wakeups() const
{
    return long(per_thread_sum(pid_, "status", "voluntary_ctxt_switches: %lld"));
}

std::string key_sequence(const std::string& term, const char* cap)
{
    int error = 0;
    const int fd = open("/dev/null", O_WRONLY);
    std::string bytes;
    if (setupterm(term.c_str(), fd, &error) == 0 /* OK */) {
        const char* s = tigetstr(cap);
        // tigetstr gives null for an absent capability and -1 for a name that is not a string
        // capability; both leave the result empty. The copy must precede del_curterm, which frees
        // the entry.
        if (s && s != reinterpret_cast<char*>(-1))
            bytes = s;
        del_curterm(cur_term);
    }
    close(fd);
    return bytes;
}

double PtySession::cpu_seconds() const
{
    // Time on a processor, in nanoseconds, of every thread.
    if (const long long ns = per_thread_sum(pid_, "schedstat", "%lld"); ns > 0)
        return double(ns) * 1e-9;

    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid_));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Fields 14 and 15 (utime, stime) follow the ")" that ends the name.
    const char* p = std::strrchr(buffer, ')');
    // The last ")" is sought because the name itself may hold spaces or brackets. From p + 2, at
    // field 3, eleven fields are skipped to reach the 14th.
    unsigned long utime = 0, stime = 0;
    if (p)
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    // Clock ticks become seconds: 150 ticks at 100 per second are 1.5.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The kernel's count of write system calls for the whole process, or -1 if it cannot be read.
long PtySession::write_calls() const
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", int(pid_));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    long calls = -1;
    char line[128];
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "syscw: %ld", &calls) == 1)
            break;
    std::fclose(f);
    return calls;
}
