// SPDX-License-Identifier: MIT
// Signals that stop a tool's loop between two steps instead of ending the
// process in the middle of one: blocked while a StopSignals lives and handed
// out through a descriptor, to be polled beside the tool's other input.
#pragma once

#include <csignal>

class StopSignals {
public:
    enum class Which {
        interrupts,  // SIGINT, SIGTERM, SIGHUP
        ending,      // every signal whose default action ends the process
    };
    enum class AtEnd {
        unblock,       // signals that come later act as they would have
        stay_blocked,  // the tool is about to end anyway
    };

    // Throws std::runtime_error whose what() is one line.
    StopSignals(Which which, AtEnd at_end);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable when a signal waits.
    int fd() const { return fd_; }
    // The first signal that came (taken once, kept after), 0 for none; does
    // not wait.
    int take();
    // Waits up to timeout_ms for a signal; true when one came (it is taken).
    bool wait(int timeout_ms);
    // Ends the process by the signal that came, as it would have without us.
    [[noreturn]] void die_of_it();

private:
    sigset_t set_{};
    int fd_ = -1;
    int received_ = 0;
    AtEnd at_end_;
};
