// SPDX-License-Identifier: MIT
// The signals whose default action ends the process, in one place for every
// part of the Linux build that must see them all: the crash path, and the
// tools that must leave the card at zero before such a signal ends them.
#pragma once

#include <csignal>

// Faults the CPU raises, and the signals of an abort or a trap: they end the
// process with a core where cores are enabled.
inline constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Every other signal whose default action ends the process (the real-time
// signals, SIGRTMIN to SIGRTMAX, besides).
inline constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
    SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Adds every signal of ENDING_SIGNALS and the real-time signals to set.
inline void add_ending_signals(sigset_t* set)
{
    for (int signal_number : ENDING_SIGNALS)
        sigaddset(set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(set, signal_number);
}
