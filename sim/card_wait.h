// SPDX-License-Identifier: MIT
// Waits that end when a simulated card changes, so that a program looking
// at the card rests until there is something new instead of looking again
// every few milliseconds. Every writer of a card counts its changes (and the
// log its accesses) in the card's segment and wakes the waiters (a futex);
// a ChangeWatch turns that into a descriptor, so that one poll() ends on
// the card, a key or a timeout, whichever comes first.
#pragma once

#include "sim_card.h"

#include <atomic>
#include <thread>

namespace sim {

class ChangeWatch {
public:
    enum class Events {
        changes,               // what programs can see (CardMarks::changes)
        changes_and_accesses,  // ... and every access, a read too
    };

    // Watches the card through a mapping of its own, so that `card` may
    // follow its name meanwhile (a card made anew under the name needs a new
    // watch: compare Card::generation). Throws CardError.
    ChangeWatch(const Card& card, Events events);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Where the watched card stands now.
    CardMarks marks() const;
    // Makes fd() readable as soon as the watched marks differ from `seen`;
    // false when they do already (fd() is then left as it is).
    bool arm(const CardMarks& seen);
    // Readable once the card has changed since the last arm; drain() after.
    int fd() const { return event_fd_; }
    void drain();

private:
    void run();
    bool differs(const CardMarks& now, const CardMarks& seen) const;

    Card card_;
    Events events_;
    int event_fd_ = -1;
    // What the watching thread is asked to wait for, and whether it waits
    // for that now; control is bumped at every new request (a futex).
    std::atomic<uint64_t> target_{0};
    std::atomic<bool> has_target_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> control_{0};
    std::thread thread_;
};

}  // namespace sim
