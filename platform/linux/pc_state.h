// SPDX-License-Identifier: MIT
// The PC under Linux as one record: the video adapter, the terminal that
// shows it, the keyboard buffer, the port bus and what the crash path needs
// to give the terminal back. There is one, made by the start-up step at the
// first call into platform/pc.h (never before main, so that a program's own
// argument check touches neither card nor terminal).
#pragma once

#include "key_screens.h"
#include "port_bus.h"
#include "signal_guard.h"
#include "terminal.h"
#include "video_model.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

struct KeyQueue {
    std::deque<uint16_t> typed;  // typed ahead, oldest first
    int held_scan_code = -1;     // second byte of an extended key read by DOS 07h
};

// When the terminal catches up with video memory (the rule is in
// pc_services.cpp).
struct FramePacing {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_show{};
    bool shown_once = false;  // the first frame has gone out
    bool drawing = false;     // changes not yet sent
    int video_calls = 0;      // since the last look at the gap
    // Port accesses without drawing since then, and this thread's
    // preemptions then.
    Clock::time_point gap_start{};
    long preemptions_at_start = 0;
    int empty_checks = 0;
    bool cpu_release = true;
};

struct Pc {
    VideoModel video;
    std::optional<Terminal> terminal;
    KeyQueue keys;
    PortBackend ports = empty_port_backend();
    // The card on the bus in words, for the terminal's title ("simulated
    // card \"default\"", "card at 0x2C0"); empty for a backend a test gave.
    std::string card;
    CrashRestore restore;
    FramePacing pacing;
    KeyScreenLog key_screens;

    Pc() = default;
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;
    ~Pc();

    // The terminal, taken over at the first need.
    Terminal& screen();
    // Undoes the start in reverse: the terminal given back, the signal
    // handlers put back. The card stays open until the program ends.
    void stop();
};

// The PC, started on the first call.
Pc& pc();
// Before a port access: sends the screen's changes if the program has
// stopped drawing (see pc_services.cpp).
void show_after_drawing(Pc& pc);
// The PC if it has started, else null; never starts it.
Pc* pc_if_started();
