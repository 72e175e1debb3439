// SPDX-License-Identifier: MIT
// An input change to the waiter's wake-up, on a simulated card changed by
// this process (as pxbsim set-di would): the card API's pxb7342_di_wait,
// Python's card.watch(), card.watch_async() and pxbio watch, each a process
// of its own; and the waiters' CPU and wake-ups while nothing changes,
// beside a program that reads the inputs every 2 ms, in the same run.
//
//   input_events_bench [CHANGES]
//
// A waiter prints a line at each change; the C and Python waiters put their
// own CLOCK_MONOTONIC wake-up time in it ("wake"), and every line's arrival
// here is timed too ("line": the wake-up, the print and the pipe). The
// Python waiters also give the change's time_ns ("seen": when the library's
// watcher read the new word), which splits their wake-up in two: the card
// to the library, and the library to the interpreter's loop.
#include "../bench_card.h"
#include "pxb7342/card.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

// The waiters this program runs as children: "wait" (pxb7342_di_wait for
// ever) and "poll" (pxb7342_di_read every 2 ms, a line at each change).
int child(const std::string& mode, const char* card_name)
{
    pxb7342_card* card = nullptr;
    if (pxb7342_open(card_name, PXB7342_OPEN_EXISTING, &card) != PXB7342_OK) {
        std::fprintf(stderr, "input_events_bench: %s\n", pxb7342_last_error());
        return 1;
    }
    uint16_t word = 0;
    pxb7342_di_read(card, &word);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        uint16_t now = word;
        if (mode == "wait") {
            if (pxb7342_di_wait(card, word, -1, &now) != PXB7342_OK)
                return 1;
        } else {
            const timespec rest{0, 2'000'000};
            nanosleep(&rest, nullptr);
            if (pxb7342_di_read(card, &now) != PXB7342_OK)
                return 1;
            if (now == word)
                continue;
        }
        const uint64_t woke = now_ns();
        word = now;
        std::printf("%u %" PRIu64 "\n", now, woke);
        std::fflush(stdout);
    }
}

const char PY_WATCH[] = R"(
import sys, time, pxb7342
card = pxb7342.Card(sys.argv[1], existing=True)
print("ready", flush=True)
for change in card.watch():
    print(change.word, time.monotonic_ns(), change.time_ns, flush=True)
)";

const char PY_ASYNC[] = R"(
import asyncio, sys, time, pxb7342
async def main():
    card = pxb7342.Card(sys.argv[1], existing=True)
    async def tick():
        while True:
            await asyncio.sleep(3600)
    asyncio.ensure_future(tick())
    watch = card.watch_async()
    print("ready", flush=True)
    async for change in watch:
        print(change.word, time.monotonic_ns(), change.time_ns, flush=True)
asyncio.run(main())
)";

struct Waiter {
    std::string label;
    std::vector<std::string> argv;
    bool has_wake = true;  // its lines carry its own wake-up time ("WORD NS [SEEN_NS]")
    bool pxbio = false;    // pxbio watch's lines: "TIME 0xWORD", the first at once
};

uint16_t word_of(const Waiter& w, const std::string& line)
{
    if (w.pxbio)
        return static_cast<uint16_t>(std::strtoul(line.c_str() + line.rfind(' ') + 1, nullptr, 16));
    return static_cast<uint16_t>(std::strtoul(line.c_str(), nullptr, 10));
}

struct Running {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;

    std::optional<std::string> line(int limit_ms)
    {
        for (;;) {
            const std::size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string text = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return text;
            }
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, limit_ms) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = read(out, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

std::optional<Running> start(const Waiter& w)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    Running r;
    r.pid = fork();
    if (r.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : w.argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    r.out = fds[0];
    return r;
}

// CPU seconds and context switches (voluntary and not, every thread) of a
// process so far.
struct Usage {
    double cpu = 0;
    long switches = 0;
};

Usage usage_of(pid_t pid)
{
    Usage u;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            // The first field of schedstat: nanoseconds on a CPU.
            std::ifstream sched(tasks + "/" + e->d_name + "/schedstat");
            double ns = 0;
            sched >> ns;
            u.cpu += ns / 1e9;
            std::ifstream status(tasks + "/" + e->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.find("ctxt_switches:") != std::string::npos)
                    u.switches += std::stol(line.substr(line.find(':') + 1));
        }
        closedir(dir);
    }
    return u;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

struct Result {
    std::vector<double> wake_us, line_us, seen_us;
    Usage idle;
    long idle_lines = 0;
};

constexpr int IDLE_MS = 3000;

// Nothing when the waiter did not start (main returns, and the card goes).
std::optional<Result> measure(const Waiter& w, sim::Card& card, int changes)
{
    Result result;
    card.set_switches(0);
    std::optional<Running> started = start(w);
    if (!started) {
        std::fprintf(stderr, "input_events_bench: no pipe for %s: %s\n", w.label.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    Running& r = *started;
    const std::optional<std::string> first = r.line(20'000);
    if (!first || (!w.pxbio && *first != "ready")) {
        std::fprintf(stderr, "input_events_bench: %s did not start\n", w.label.c_str());
        r.stop();
        return std::nullopt;
    }
    // Settled first (the watch's first read, the interpreter's start).
    poll(nullptr, 0, 300);
    // Idle: nothing changes.
    const Usage before = usage_of(r.pid);
    while (r.line(IDLE_MS))
        ++result.idle_lines;
    const Usage after = usage_of(r.pid);
    result.idle = {after.cpu - before.cpu, after.switches - before.switches};
    uint16_t word = 0;
    for (int n = 0; n < changes; ++n) {
        word = static_cast<uint16_t>(word + 1);
        const uint64_t changed = now_ns();
        card.set_switches(word);
        std::optional<std::string> line;
        // A waiter may show a word once more (a poller between two reads).
        do
            line = r.line(10'000);
        while (line && word_of(w, *line) != word);
        const uint64_t arrived = now_ns();
        if (!line) {
            std::fprintf(stderr, "input_events_bench: %s missed change %d\n", w.label.c_str(), n);
            break;
        }
        result.line_us.push_back(double(arrived - changed) / 1000);
        if (w.has_wake) {
            char* end = nullptr;
            const uint64_t woke = std::strtoull(line->c_str() + line->find(' ') + 1, &end, 10);
            result.wake_us.push_back(double(woke - changed) / 1000);
            if (*end == ' ')
                result.seen_us.push_back(double(std::strtoull(end + 1, nullptr, 10) - changed) / 1000);
        }
        // The next change a while after: a waiter asleep again.
        poll(nullptr, 0, 2 + n % 3);
    }
    r.stop();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::string(argv[1]) == "wait" || std::string(argv[1]) == "poll"))
        return child(argv[1], argv[2]);
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string name = card_name("events");
    CardCleanup cleanup{name};
    sim::Card card = sim::Card::open(name);
    const std::string sim = "sim:" + name;
    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    if (readlink(self.c_str(), exe, sizeof exe - 1) < 0)
        return 1;
    setenv("PXB7342_LIBRARY", PXB7342_CORE_LIBRARY, 1);
    setenv("PYTHONPATH", PXB_PYTHON_PATH, 1);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    const std::vector<Waiter> waiters = {
        {"2 ms poller (pxb7342_di_read, baseline)", {exe, "poll", sim}},
        {"C pxb7342_di_wait", {exe, "wait", sim}},
        {"Python card.watch()", {"/usr/bin/python3", "-c", PY_WATCH, sim}},
        {"Python card.watch_async()", {"/usr/bin/python3", "-c", PY_ASYNC, sim}},
        {"pxbio watch", {PXBIO, "--card", sim, "--existing-card", "watch"}, false, true},
    };
    std::printf("%d changes each; latency in us from the change (min / p50 / p90 / p99 / max); idle: %d ms "
                "with no change\n\n",
                changes, IDLE_MS);
    double poller_cpu = 0;
    for (const Waiter& w : waiters) {
        const std::optional<Result> measured = measure(w, card, changes);
        if (!measured)
            return 1;
        const Result& r = *measured;
        if (poller_cpu == 0)
            poller_cpu = r.idle.cpu;
        std::printf("%s\n", w.label.c_str());
        const auto row = [](const char* what, const std::vector<double>& v) {
            if (!v.empty())
                std::printf("  %-5s %8.1f %8.1f %8.1f %8.1f %8.1f\n", what, percentile(v, 0),
                            percentile(v, 0.5), percentile(v, 0.9), percentile(v, 0.99), percentile(v, 1.0));
        };
        row("seen", r.seen_us);
        row("wake", r.wake_us);
        row("line", r.line_us);
        std::printf("  idle: %.4f s CPU (%.3fx the poller), %ld context switches, %ld lines\n\n", r.idle.cpu,
                    poller_cpu > 0 ? r.idle.cpu / poller_cpu : 0.0, r.idle.switches, r.idle_lines);
    }
    return 0;
}
