// SPDX-License-Identifier: MIT
// The PC under Linux as one record: the video adapter, the terminal that
// shows it, the keyboard buffer, the port bus and what the crash path needs
// to give the terminal back. There is one, made by the start-up step at the
// first call into platform/pc.h (never before main, so that a program's own
// argument check touches neither card nor terminal).
#pragma once

#include "crash_path.h"
#include "key_screens.h"
#include "port_bus.h"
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

// When the terminal catches up with video memory.
struct FramePacing {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_show{};
    Clock::time_point first_unshown_change{};
    bool shown_once = false;  // the first frame has gone out
    int calls_since_clock_read = 0;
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
};

// The PC, started on the first call.
Pc& pc();
// The PC if it has started, else null; never starts it.
Pc* pc_if_started();
