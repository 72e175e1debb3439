// SPDX-License-Identifier: MIT
// What the Linux host costs: one pass of a live screen through the seam,
// the terminal bytes of a full paint and of a repaint with nothing changed,
// the CPU use of a live screen left alone, and how soon an input change
// reaches the terminal. Every measurement runs in a child on its own
// 80 x 25 pseudo-terminal; the parent reads and counts what the child's
// terminal receives.
#include "bench_card.h"
#include "cardio.h"
#include "function_screen.h"
#include "function_testing.h"
#include "host.h"
#include "pc.h"
#include "plain_painter.h"
#include "port_bus.h"
#include "pty_session.h"
#include "sim_card.h"
#include "textcon.h"

#include <benchmark/benchmark.h>
#include <term.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint16_t BASE = 0x2C0;

void put_card_on_bus(const std::string& name)
{
    CardSelection selection;
    selection.kind = CardSelection::Kind::sim;
    selection.sim_card = name;
    host_use_port_backend(open_card_backend(selection));
}

// A screen as busy as the utility's function-testing screen: four framed
// panels, labels, bits and voltages in several attributes, a prompt row.
void draw_busy_content()
{
    draw_box(3, 0, 0, 2, 79, 31);
    put_centered(1, " Function Testing of PXB-7342 , addr=0x2C0 ", 31);
    draw_box(3, 3, 0, 21, 18, 31);
    put_string(3, 2, " Digital Input ", 31);
    draw_box(3, 3, 20, 21, 38, 31);
    put_string(3, 22, " Digital Output ", 31);
    draw_box(3, 3, 61, 21, 79, 31);
    put_string(3, 63, " Analog Output ", 31);
    char text[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02d  0", i);
        put_string(int16_t(4 + i), 1, text, 31);
        std::snprintf(text, sizeof text, "%02d   0", i);
        put_string(int16_t(4 + i), 21, text, i == 0 ? 112 : 31);
    }
    for (int ch = 0; ch < 6; ++ch) {
        std::snprintf(text, sizeof text, "CH.%02d %6.2f   V", ch, 0.0);
        put_string(int16_t(4 + ch), 62, text, 31);
    }
    put_string(22, 1, "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit", 30);
    put_string(23, 1, "<Space/PgUp/PgDn>: Toggle digit output value", 30);
    fill_area(24, 0, 24, 79, 112);
    put_centered(24, ">>> Press <Esc> to quit <<<", 244);
}

void draw_busy_screen()
{
    init_screen();
    hide_cursor();
    draw_busy_content();
}

// One pass of a live screen: both input ports, their sixteen bits as
// cells, the console input status.
uint8_t live_pass()
{
    const uint16_t word = uint16_t(port_in(BASE + 15) | port_in(BASE + 14) << 8);
    for (int bit = 0; bit < 16; ++bit) {
        bios_set_cursor_position(0, uint8_t(4 + bit), 5);
        bios_write_char_attr(0, (word >> bit & 1) ? '1' : '0', 31, 1);
    }
    return dos_input_ready();
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

bool skip_unknown(benchmark::State& state, const std::string& term)
{
    if (terminal_type_known(term))
        return false;
    state.SkipWithError(("no terminfo entry for " + term).c_str());
    for (auto _ : state) {
    }
    return true;
}

// (a) One pass with the CPU release off: its cost through the seam.
void BM_LivePass(benchmark::State& state)
{
    const CardCleanup card{card_name("pass")};
    for (auto _ : state) {
        PtySession session("xterm-256color", [&](ChildLink& link) {
            put_card_on_bus(card.name);
            draw_busy_screen();
            host_show_screen();
            host_set_cpu_release(false);
            constexpr int passes = 300000;
            for (int i = 0; i < 1000; ++i)
                live_pass();
            const auto start = Clock::now();
            for (int i = 0; i < passes; ++i)
                live_pass();
            link.report(seconds(Clock::now() - start) / passes);
        });
        const double per_pass = session.wait_report();
        session.wait_exit();
        state.SetIterationTime(per_pass);
        state.counters["passes_per_s"] = 1.0 / per_pass;
    }
}
BENCHMARK(BM_LivePass)->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);

// (b) Terminal bytes: the first paint of a busy screen, the same cells
// written again, the screen cleared and drawn again at once, one changed
// cell, and the restore at the end.
void BM_TerminalBytes(benchmark::State& state, const std::string& term)
{
    if (skip_unknown(state, term))
        return;
    for (auto _ : state) {
        PtySession session(term, [](ChildLink& link) {
            draw_busy_screen();
            host_show_screen();
            link.report(0);
            draw_busy_content();
            host_show_screen();
            link.report(0);
            draw_busy_screen();
            (void)key_ready();  // as a program's loop would, before its frame is due
            host_show_screen();
            link.report(0);
            put_string(4, 5, "1", 31);
            host_show_screen();
            link.report(0);
        });
        size_t full = 0, unchanged = 0, redrawn = 0, one_cell = 0;
        session.wait_report(&full);
        session.wait_report(&unchanged);
        session.wait_report(&redrawn);
        session.wait_report(&one_cell);
        session.wait_exit();
        state.counters["full_paint_bytes"] = double(full);
        state.counters["unchanged_repaint_bytes"] = double(unchanged);
        state.counters["cleared_redrawn_bytes"] = double(redrawn);
        state.counters["one_cell_bytes"] = double(one_cell);
        state.counters["exit_bytes"] = double(session.drain(20ms));
    }
}
BENCHMARK_CAPTURE(BM_TerminalBytes, xterm_256color, std::string("xterm-256color"))->Iterations(1);
BENCHMARK_CAPTURE(BM_TerminalBytes, tmux_256color, std::string("tmux-256color"))->Iterations(1);
BENCHMARK_CAPTURE(BM_TerminalBytes, xterm_direct, std::string("xterm-direct"))->Iterations(1);
BENCHMARK_CAPTURE(BM_TerminalBytes, xterm_16color, std::string("xterm-16color"))->Iterations(1);
BENCHMARK_CAPTURE(BM_TerminalBytes, xterm_8color, std::string("xterm"))->Iterations(1);
BENCHMARK_CAPTURE(BM_TerminalBytes, screen, std::string("screen"))->Iterations(1);
BENCHMARK_CAPTURE(BM_TerminalBytes, linux_console, std::string("linux"))->Iterations(1);

// (c) A live screen left alone for two seconds: CPU time over wall time,
// passes (screen refreshes) a second, bytes sent.
void BM_IdleLiveScreen(benchmark::State& state)
{
    const CardCleanup card{card_name("idle")};
    for (auto _ : state) {
        PtySession session("xterm-256color", [&](ChildLink& link) {
            put_card_on_bus(card.name);
            draw_busy_screen();
            host_show_screen();
            link.report(0);
            const double cpu_start = cpu_seconds();
            const auto start = Clock::now();
            long passes = 0;
            while (Clock::now() - start < 2s) {
                live_pass();
                ++passes;
            }
            const double wall = seconds(Clock::now() - start);
            const double cpu = cpu_seconds() - cpu_start;
            link.report(cpu / wall);
            link.report(double(passes) / wall);
        });
        session.wait_report();
        size_t idle_bytes = 0;
        const double cpu_share = session.wait_report(&idle_bytes);
        const double passes_per_s = session.wait_report();
        session.wait_exit();
        state.counters["cpu_percent"] = 100 * cpu_share;
        state.counters["passes_per_s"] = passes_per_s;
        state.counters["idle_bytes"] = double(idle_bytes);
    }
}
BENCHMARK(BM_IdleLiveScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Latencies {
    double mean_ms = 0, max_ms = 0;
};

Latencies summarize(const std::vector<double>& ms)
{
    Latencies l;
    if (ms.empty())
        return l;
    l.mean_ms = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    l.max_ms = *std::max_element(ms.begin(), ms.end());
    return l;
}

// Input changes on the card (and keys) of an idle live screen, timed until
// the terminal receives the redrawn cells.
void BM_InputToScreen(benchmark::State& state)
{
    const CardCleanup card{card_name("latency")};
    for (auto _ : state) {
        sim::Card::open(card.name).set_switches(0);
        PtySession session("xterm-256color", [&](ChildLink& link) {
            put_card_on_bus(card.name);
            draw_busy_screen();
            host_show_screen();
            link.report(0);
            for (;;)
                if (live_pass()) {
                    const uint16_t key = bios_read_key();
                    if ((key & 0xFF) == 'q')
                        break;
                    put_string(22, 60, (key & 0xFF) == 'a' ? "a" : "b", 31);
                }
        });
        session.wait_report();
        sim::Card probe = sim::Card::open(card.name);
        std::mt19937 random(7);
        std::vector<double> input_ms, key_ms;
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
            session.drain(10ms);
            const auto start = Clock::now();
            probe.set_switches(uint16_t(i % 2 ? 0x0000 : 0xA5A5));
            input_ms.push_back(1000 * seconds(session.wait_output(500ms) - start));
        }
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 40));
            session.drain(10ms);
            const auto start = Clock::now();
            session.type(i % 2 ? "b" : "a");
            key_ms.push_back(1000 * seconds(session.wait_output(500ms) - start));
        }
        session.type("q");
        session.wait_exit();
        const Latencies input = summarize(input_ms), key = summarize(key_ms);
        state.counters["input_mean_ms"] = input.mean_ms;
        state.counters["input_max_ms"] = input.max_ms;
        state.counters["key_mean_ms"] = key.mean_ms;
        state.counters["key_max_ms"] = key.max_ms;
    }
}
BENCHMARK(BM_InputToScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef PXBUTIL_PATH
// The utility itself: its menu, its function-testing screen, that screen
// left alone, and an input change on the card.
void BM_Pxbutil(benchmark::State& state, const std::string& term)
{
    if (skip_unknown(state, term))
        return;
    const CardCleanup card{card_name("pxbutil")};
    for (auto _ : state) {
        sim::Card::open(card.name).set_switches(0);
        PtySession session(term, {PXBUTIL_PATH}, {"PXB7342_CARD=sim:" + card.name});
        const size_t menu = session.drain(300ms);
        session.type(key_sequence(term, "kf3"));
        const size_t testing = session.drain(300ms);
        const double cpu_start = session.cpu_seconds();
        const auto start = Clock::now();
        size_t idle = 0;
        while (Clock::now() - start < 3s)
            idle += session.drain(100ms);
        const double cpu_share = (session.cpu_seconds() - cpu_start) / seconds(Clock::now() - start);
        sim::Card probe = sim::Card::open(card.name);
        std::vector<double> input_ms;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(30ms);
            session.drain(10ms);
            const auto t0 = Clock::now();
            probe.set_switches(uint16_t(i % 2 ? 0x0000 : 0xFFFF));
            input_ms.push_back(1000 * seconds(session.wait_output(500ms) - t0));
        }
        session.type("\033");
        session.drain(200ms);
        session.type("\033");
        session.wait_exit();
        const Latencies input = summarize(input_ms);
        state.counters["menu_bytes"] = double(menu);
        state.counters["testing_screen_bytes"] = double(testing);
        state.counters["idle_bytes_3s"] = double(idle);
        state.counters["cpu_percent"] = 100 * cpu_share;
        state.counters["input_mean_ms"] = input.mean_ms;
        state.counters["input_max_ms"] = input.max_ms;
    }
}
BENCHMARK_CAPTURE(BM_Pxbutil, xterm_256color, std::string("xterm-256color"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Pxbutil, tmux_256color, std::string("tmux-256color"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Pxbutil, xterm_direct, std::string("xterm-direct"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Pxbutil, xterm_16color, std::string("xterm-16color"))->Iterations(1);
BENCHMARK_CAPTURE(BM_Pxbutil, linux_console, std::string("linux"))->Iterations(1);
#endif

// Own write() calls so far, from /proc.
long own_write_calls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "syscw:")
            return value;
    return -1;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(fraction * double(values.size() - 1) + 0.5)];
}

// The utility's real function-testing screen, side by side: painted by the
// kit, and the same cells painted by a plain ncurses program (one
// mvadd_wch per cell and a refresh, the colours chosen as the kit chooses
// them, the terminal's own entry with its alternate screen).
void BM_FunctionTestingScreenAgainstPlainNcurses(benchmark::State& state, const std::string& term)
{
    if (skip_unknown(state, term))
        return;
    const CardCleanup card{card_name("plain")};
    const std::string dump = "/tmp/pxb-bench-dump-" + std::to_string(getpid());
    for (auto _ : state) {
        size_t kit_bytes = 0, plain_bytes = 0;
        double kit_writes = 0, plain_writes = 0;
        {
            PtySession kit(term, [&](ChildLink& link) {
                setenv("PXB7342_SCREEN_DUMP", dump.c_str(), 1);
                put_card_on_bus(card.name);
                _7342_Init(0, BASE);
                TestSelection selection{};
                enter_function_testing(&selection);
                show_digital_inputs();
                const long before = own_write_calls();
                host_show_screen();
                link.report(double(own_write_calls() - before));
            });
            kit_writes = kit.wait_report(&kit_bytes);
            kit.wait_exit();
        }
        std::ifstream in(dump, std::ios::binary);
        const std::vector<char> cells{std::istreambuf_iterator<char>(in), {}};
        std::remove(dump.c_str());
        if (cells.size() != 4000) {
            state.SkipWithError("no screen dump");
            return;
        }
        {
            PtySession plain(term, [&](ChildLink& link) {
                paint_with_plain_ncurses(cells);
                const long before = own_write_calls();
                show_plain_ncurses_screen();
                link.report(double(own_write_calls() - before));
                end_plain_ncurses();
            });
            plain_writes = plain.wait_report(&plain_bytes);
            plain.wait_exit();
        }
        state.counters["kit_bytes"] = double(kit_bytes);
        state.counters["kit_writes"] = kit_writes;
        state.counters["plain_ncurses_bytes"] = double(plain_bytes);
        state.counters["plain_ncurses_writes"] = plain_writes;
    }
}
BENCHMARK_CAPTURE(BM_FunctionTestingScreenAgainstPlainNcurses, xterm_256color, std::string("xterm-256color"))
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FunctionTestingScreenAgainstPlainNcurses, tmux_256color, std::string("tmux-256color"))
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FunctionTestingScreenAgainstPlainNcurses, xterm_16color, std::string("xterm-16color"))
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FunctionTestingScreenAgainstPlainNcurses, linux_console, std::string("linux"))
    ->Iterations(1);

#ifdef PXB_PROGRAMS
// Every program's first screen: from the start of the child to the last
// byte of its first output, and the write() calls it took (the title's
// one included), over 20 starts each.
void BM_FirstFrame(benchmark::State& state, const std::string& program)
{
    const CardCleanup card{card_name("first")};
    for (auto _ : state) {
        std::vector<double> ms, writes;
        for (int run = 0; run < 20; ++run) {
            PtySession session("xterm-256color", {program}, {"PXB7342_CARD=sim:" + card.name});
            session.wait_output(2000ms);
            session.drain(100ms);
            ms.push_back(1000 * seconds(session.last_output() - session.started()));
            writes.push_back(double(session.write_calls()));
            kill(session.pid(), SIGTERM);
            session.wait_exit();
        }
        state.counters["first_frame_p50_ms"] = percentile(ms, 0.5);
        state.counters["first_frame_max_ms"] = percentile(ms, 1.0);
        state.counters["writes_p50"] = percentile(writes, 0.5);
        state.counters["writes_max"] = percentile(writes, 1.0);
    }
}
BENCHMARK_CAPTURE(BM_FirstFrame, pxbutil, std::string(PXBUTIL_PATH))->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstFrame, dademo, std::string(DADEMO_PATH))->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstFrame, dodemo, std::string(DODEMO_PATH))->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstFrame, didemo, std::string(DIDEMO_PATH))->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstFrame, pxbcal, std::string(PXBCAL_PATH))->Iterations(1);
#endif

}  // namespace

int main(int argc, char** argv)
{
    // Each measurement opens a simulated card of its own.
    host_use_port_backend(empty_port_backend());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
