// SPDX-License-Identifier: MIT
// What happens on a signal or a crash while the host runs: the terminal is
// given back, then the signal does what it would have done without the host
// (the previous handler, such as a sanitizer's, or the default action: the
// process ends by the signal, with a core where enabled).
#pragma once

#include "port_bus.h"

#include <csignal>
#include <cstddef>
#include <termios.h>

// Plain data a signal handler may read: the bytes and modes that give the
// terminal back, and the handlers that were there before the host's.
struct CrashRestore {
    volatile sig_atomic_t taken_over = 0;
    termios saved_modes{};
    bool modes_saved = false;
    char bytes[1024]{};
    size_t length = 0;
    // Offered a bus error's address before the terminal is given back.
    FaultClaim claim_fault = nullptr;
    struct sigaction previous[NSIG] {};
    bool handled[NSIG]{};
};

// Handles every signal whose default action ends the process: the crash
// signals always (the previous handler runs after the host's), the others
// where their action is the default (an ignored or handled signal is left
// alone). Ends the program through host_fatal if a handler cannot be set.
void install_crash_handlers(CrashRestore& restore);

// What the program does last when a signal ends it (once, on the first such
// signal, before the terminal is given back); null for nothing. It runs in
// the signal handler: after a crash, as far as it still can.
void set_last_step_at_a_signal(void (*step)());

// Puts the previous handlers back; the terminal is no longer restored on a
// signal.
void remove_crash_handlers(CrashRestore& restore);

// Writes every byte to standard output, again after a signal; stops at the
// first error. Async-signal-safe.
void write_all_to_stdout(const char* bytes, size_t length);

// Gives the terminal back with write() and tcsetattr() only; once.
void restore_terminal_at_once(CrashRestore& restore);

// Ends the process by the signal's default action, the terminal given back.
[[noreturn]] void end_by_signal(int signal_number);
