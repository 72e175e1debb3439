// SPDX-License-Identifier: MIT
// How quick and how quiet the kit is, beside a plain ncurses program of the
// same screen (plain_poller: paints the same cells, reads the card every
// 2 ms, echoes Space) in the same run: key -> echo and input change -> first
// byte on the function-testing screen, the CPU and the wakeups of screens
// left alone, and the shell tool's cost per call and per action. Five runs;
// each figure as min / median / max of the runs, and the same of each run's
// ratio to its baseline, beside the goal.
//
//   build/bench/response_bench [RUNS]
#include "bench_card.h"
#include "cardio.h"
#include "function_screen.h"
#include "function_testing.h"
#include "host.h"
#include "pc.h"
#include "pty_session.h"
#include "sim_card.h"

#include <term.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string TERM = "xterm-256color";

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(fraction * double(values.size() - 1) + 0.5)];
}

// The function-testing screen as the kit draws it, as 4000 bytes of video
// memory, for the plain program to paint.
std::string function_testing_dump(const std::string& card)
{
    const std::string dump = "/tmp/pxb-response-dump-" + std::to_string(getpid());
    PtySession kit(TERM, [&](ChildLink& link) {
        setenv("PXB7342_SCREEN_DUMP", dump.c_str(), 1);
        CardSelection selection;
        selection.kind = CardSelection::Kind::sim;
        selection.sim_card = card;
        host_use_port_backend(open_card_backend(selection));
        _7342_Init(0, 0x2C0);
        TestSelection chosen{};
        enter_function_testing(&chosen);
        show_digital_inputs();
        host_show_screen();
        link.report(0);
    });
    kit.wait_report();
    kit.wait_exit();
    return dump;
}

// A screen program on its own pseudo-terminal, ready for the measurement.
struct Subject {
    const char* name;
    std::function<std::unique_ptr<PtySession>()> start;
    std::string quit;  // the keys that end it
};

std::unique_ptr<PtySession> pxbutil_testing(const std::string& card)
{
    auto s = std::make_unique<PtySession>(TERM, std::vector<std::string>{PXBUTIL_PATH},
                                          std::vector<std::string>{"PXB7342_CARD=sim:" + card});
    s->drain(300ms);
    s->type(key_sequence(TERM, "kf3"));
    s->drain(300ms);
    return s;
}

std::unique_ptr<PtySession> program(const std::vector<std::string>& argv, const std::string& card)
{
    auto s = std::make_unique<PtySession>(TERM, argv, std::vector<std::string>{"PXB7342_CARD=sim:" + card});
    s->drain(300ms);
    return s;
}

void stop(PtySession& s, const std::string& quit)
{
    if (!quit.empty()) {
        s.type(quit);
        s.drain(100ms);
    }
    kill(s.pid(), SIGTERM);
    s.wait_exit();
}

struct Latency {
    double p50 = 0, p99 = 0;
};

// From a key (or a change of the card) to the first byte on the terminal.
Latency time_to_first_byte(PtySession& s, const std::function<void(int)>& poke)
{
    std::mt19937 random(7);
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
        s.drain(10ms);
        const auto start = Clock::now();
        poke(i);
        ms.push_back(1000 * seconds(s.wait_output(500ms) - start));
    }
    return {percentile(ms, 0.5), percentile(ms, 0.99)};
}

struct Idle {
    double cpu_percent = 0, wakeups_per_s = 0;
};

Idle idle(PtySession& s)
{
    s.drain(200ms);
    const double cpu = s.cpu_seconds();
    const long woken = s.wakeups();
    const auto start = Clock::now();
    while (Clock::now() - start < 2s)
        s.drain(100ms);
    const double wall = seconds(Clock::now() - start);
    return {100 * (s.cpu_seconds() - cpu) / wall, double(s.wakeups() - woken) / wall};
}

// Runs a command to its end, its output thrown away; false when it failed.
bool run_quietly(const std::vector<std::string>& argv, const std::string& input = "")
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in[2];
    if (pipe(in) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (!failed && !input.empty())
        (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    int status = 0;
    return !failed && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds per run of the command, over `count` runs; negative when it failed.
double per_call(const std::vector<std::string>& argv, int count)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!run_quietly(argv))
            return -1;
    return seconds(Clock::now() - start) / count;
}

// A figure over the runs.
struct Figure {
    std::string name, unit;
    std::vector<double> kit, base;
    std::string base_name, goal;
    double goal_ratio = 0;  // kit / base at most (or at least, when negative)
};

void print(const Figure& f)
{
    auto mmm = [](std::vector<double> v) {
        char text[64];
        if (v.empty())
            return std::string("n/a");
        std::sort(v.begin(), v.end());
        std::snprintf(text, sizeof text, "%.3g/%.3g/%.3g", v.front(), percentile(v, 0.5), v.back());
        return std::string(text);
    };
    // Each run's kit figure over the baseline of the same run, so that a
    // machine getting faster or slower between runs does not count.
    std::vector<double> ratios;
    for (size_t run = 0; run < f.kit.size() && run < f.base.size(); ++run)
        if (f.base[run] != 0)
            ratios.push_back(f.kit[run] / f.base[run]);
    std::printf("%-40s %-6s %-24s %-24s %-16s %-20s %s\n", f.name.c_str(), f.unit.c_str(), mmm(f.kit).c_str(),
                mmm(f.base).c_str(), f.base_name.c_str(), mmm(ratios).c_str(), f.goal.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    host_use_port_backend(empty_port_backend());
    const CardCleanup card{card_name("response")};
    sim::Card::remove(card.name);
    sim::Card probe = sim::Card::open(card.name);
    const std::string dump = function_testing_dump(card.name);
    const std::string quit_util = "\033";

    Figure key{"key -> echo p50 (function testing)", "ms", {}, {}, "plain ncurses", "<= 1.5x"};
    Figure key99{"key -> echo p99", "ms", {}, {}, "plain ncurses", "(info)"};
    Figure input{"input change -> first byte p50", "ms", {}, {}, "plain ncurses", "<= 1.5x"};
    Figure input99{"input change -> first byte p99", "ms", {}, {}, "plain ncurses", "(info)"};
    std::vector<Figure> cpu, woken;
    const std::vector<std::pair<const char*, std::vector<std::string>>> idle_programs = {
        {"didemo", {DIDEMO_PATH}},
        {"pxbsim panel", {PXBSIM_PATH, "panel"}},
        {"pxbio watch", {PXBIO_PATH, "watch"}},
        {"pxbsim log --follow", {PXBSIM_PATH, "log", "--follow"}},
    };
    auto idle_figures = [&](const char* name) {
        cpu.push_back({std::string("idle CPU, ") + name, "%", {}, {}, "plain 2 ms poll", "<= 0.3x"});
        woken.push_back({std::string("idle wakeups, ") + name, "/s", {}, {}, "plain 2 ms poll", "<= 20/s"});
    };
    idle_figures("function testing");
    for (const auto& [name, args] : idle_programs)
        idle_figures(name);
    Figure call{"pxbio do, per call", "ms", {}, {}, "/bin/true", "<= 1.3x"};
    Figure batch{"pxbio actions per second", "1/s", {}, {}, "one call each", ">= 50x"};

    auto plain = [&] { return program({PLAIN_POLLER_PATH, dump, card.name}, card.name); };
    for (int run = 0; run < runs; ++run) {
        std::fprintf(stderr, "run %d of %d\n", run + 1, runs);
        // The kit and the plain program in turn, on the same card.
        for (bool kit : {true, false}) {
            probe.power_cycle();
            auto s = kit ? pxbutil_testing(card.name) : plain();
            const Latency k = time_to_first_byte(*s, [&](int) { s->type(" "); });
            probe.set_switches(0);
            s->drain(100ms);
            const Latency in =
                time_to_first_byte(*s, [&](int i) { probe.set_switches(i % 2 ? 0x0000 : 0xA5A5); });
            const Idle quiet = idle(*s);
            stop(*s, kit ? quit_util + quit_util : "q");
            (kit ? key.kit : key.base).push_back(k.p50);
            (kit ? key99.kit : key99.base).push_back(k.p99);
            (kit ? input.kit : input.base).push_back(in.p50);
            (kit ? input99.kit : input99.base).push_back(in.p99);
            (kit ? cpu[0].kit : cpu[0].base).push_back(quiet.cpu_percent);
            (kit ? woken[0].kit : woken[0].base).push_back(quiet.wakeups_per_s);
            for (size_t n = 1; !kit && n < cpu.size(); ++n) {
                cpu[n].base.push_back(quiet.cpu_percent);
                woken[n].base.push_back(quiet.wakeups_per_s);
            }
        }
        for (size_t n = 0; n < idle_programs.size(); ++n) {
            probe.power_cycle();
            auto s = program(idle_programs[n].second, card.name);
            const Idle quiet = idle(*s);
            stop(*s, "");
            cpu[n + 1].kit.push_back(quiet.cpu_percent);
            woken[n + 1].kit.push_back(quiet.wakeups_per_s);
        }
        // The shell tool: a call against /bin/true, and a batch of actions
        // against one call per action.
        const std::string card_option = "--card=sim:" + card.name;
        constexpr int CALLS = 100;
        const double pxbio = per_call({PXBIO_PATH, card_option, "do", "0x5A5A"}, CALLS);
        const double truth = per_call({"/bin/true"}, CALLS);
        if (pxbio > 0)
            call.kit.push_back(1000 * pxbio);
        call.base.push_back(1000 * truth);
        if (pxbio > 0)
            batch.base.push_back(1 / pxbio);
        constexpr int ACTIONS = 5000;
        std::string script;
        for (int i = 0; i < ACTIONS; ++i)
            script += i % 2 ? "di\n" : "do " + std::to_string(i & 0xFFFF) + "\n";
        const auto start = Clock::now();
        if (run_quietly({PXBIO_PATH, card_option, "batch"}, script))
            batch.kit.push_back(ACTIONS / seconds(Clock::now() - start));
    }

    std::printf("%-40s %-6s %-24s %-24s %-16s %-20s %s\n", "figure", "unit", "kit min/median/max",
                "baseline min/median/max", "baseline", "kit/baseline by run", "goal");
    for (const Figure* f : {&key, &key99, &input, &input99})
        print(*f);
    for (size_t n = 0; n < cpu.size(); ++n) {
        print(cpu[n]);
        print(woken[n]);
    }
    print(call);
    print(batch);
    if (batch.kit.empty())
        std::printf("(pxbio batch: not in this build, or it failed)\n");
    std::remove(dump.c_str());
    return 0;
}
