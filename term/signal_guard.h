// SPDX-License-Identifier: MIT
// What happens on a signal or a crash in a program that takes the terminal
// over (the host, pxbsim's panel): the terminal is given back (modes,
// screen, pen, cursor, keypad, mouse, title: what the owner put in the
// restore bytes), then the signal does what it would have done without the
// program (the previous handler, such as a sanitizer's, or the default
// action: the process ends by the signal, with a core where enabled).
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <termios.h>

// Offered the address of a bus error the CPU raised; true when its owner has
// dealt with it (the access may be retried). Must be async-signal-safe.
using BusErrorClaim = bool (*)(const void* address);

// Plain data a signal handler may read: the bytes and modes that give the
// terminal back, and the handlers that were there before the host's.
struct CrashRestore {
    volatile sig_atomic_t taken_over = 0;
    termios saved_modes{};
    bool modes_saved = false;
    char bytes[1024]{};
    size_t length = 0;
    // Offered a bus error's address before the terminal is given back.
    BusErrorClaim claim_fault = nullptr;
    struct sigaction previous[NSIG] {};
    bool handled[NSIG]{};
};

// Handles every signal whose default action ends the process: the crash
// signals always (the previous handler runs after the host's), the others
// where their action is the default (an ignored or handled signal is left
// alone). Returns what went wrong in one line, or an empty string; on a
// failure every handler set is put back.
std::string install_crash_handlers(CrashRestore& restore);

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

// Takes the terminal's modes now, and the bytes to send: from here on a
// signal gives the terminal back. The bytes are cut to what fits.
void arm_terminal_restore(CrashRestore& restore, const termios* modes, const std::string& bytes);
// The terminal is given back in order: a signal sends nothing any more.
void disarm_terminal_restore(CrashRestore& restore);

// Ends the process by the signal's default action, the terminal given back.
[[noreturn]] void end_by_signal(int signal_number);
