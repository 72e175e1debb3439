// SPDX-License-Identifier: MIT
// pxbsim panel on its own 80 x 25 pseudo-terminal: the CPU it uses with
// nothing changing on the card, and how soon a change on the card reaches
// the terminal. Beside it, as a baseline measured the same way, pxbsim log
// --follow, which looks at the card every 20 ms. The goals: at most 1 % of
// a core idle, a change on the screen within one 60 Hz frame (17 ms).
#include "bench_card.h"
#include "pty_session.h"
#include "sim_card.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct BenchCard : CardCleanup {
    explicit BenchCard(const char* tag) : CardCleanup{card_name(tag)}
    {
        sim::Card::remove(name);
        sim::Card::open(name);
    }
};

std::vector<std::string> command_for(bool panel, const std::string& card)
{
    if (panel)
        return {PXBSIM, "--card", card, "panel"};
    return {PXBSIM, "--card", card, "log", "--follow"};
}

// Ten seconds with nothing changing on the card.
void BM_Idle(benchmark::State& state, bool panel)
{
    for (auto _ : state) {
        BenchCard card(panel ? "panel-idle" : "follow-idle");
        PtySession session("xterm-256color", command_for(panel, card.name), {});
        session.drain(500ms);
        const double cpu_start = session.cpu_seconds();
        const auto start = Clock::now();
        size_t bytes = 0;
        while (Clock::now() - start < 10s)
            bytes += session.drain(200ms);
        const double wall = seconds(Clock::now() - start);
        const double cpu = session.cpu_seconds() - cpu_start;
        session.type(panel ? "q" : "\x03");
        session.wait_exit();
        state.counters["cpu_percent"] = 100 * cpu / wall;
        state.counters["idle_bytes"] = double(bytes);
        state.counters["goal_cpu_percent"] = 1;
    }
}
BENCHMARK_CAPTURE(BM_Idle, panel, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Idle, log_follow_baseline, false)->Iterations(1)->Unit(benchmark::kMillisecond);

// A D/A code written by another process, timed until the terminal receives
// the redrawn cells (the panel) or the log line (the baseline).
void BM_ChangeToScreen(benchmark::State& state, bool panel)
{
    for (auto _ : state) {
        BenchCard card(panel ? "panel-change" : "follow-change");
        PtySession session("xterm-256color", command_for(panel, card.name), {});
        session.drain(500ms);
        sim::Card writer = sim::Card::open(card.name);
        std::mt19937 random(7);
        std::vector<double> ms;
        for (int i = 0; i < 100; ++i) {
            // Waits of no fixed phase against the panel's looks at the card.
            std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 50));
            session.drain(20ms);
            unsigned code = 1 + random() % 4094;
            const auto t0 = Clock::now();
            writer.write(0x2C0, uint8_t(code >> 8));
            writer.write(0x2C1, uint8_t(code));
            ms.push_back(1000 * seconds(session.wait_output(1000ms) - t0));
        }
        session.type(panel ? "q" : "\x03");
        session.wait_exit();
        std::sort(ms.begin(), ms.end());
        state.counters["mean_ms"] = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
        state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
        state.counters["max_ms"] = ms.back();
        state.counters["goal_ms"] = 17;
    }
}
BENCHMARK_CAPTURE(BM_ChangeToScreen, panel, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChangeToScreen, log_follow_baseline, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
