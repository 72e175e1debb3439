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
#include <chrono>
#include <memory>
#include <thread>

#include <poll.h>

namespace sim {

// A mapping of its own of the segment a card uses now: the same pages,
// found through the card's mapping, not its name, so that a process that
// has become another user since it opened the card (a service started by
// root) still finds the card it opened. A bus error on it is taken over
// (card_claim.h). Throws CardError.
class SegmentMapping {
public:
    explicit SegmentMapping(const Card& card);
    ~SegmentMapping();
    SegmentMapping(const SegmentMapping&) = delete;
    SegmentMapping& operator=(const SegmentMapping&) = delete;
    Segment& segment() const { return *segment_; }

private:
    Segment* segment_ = nullptr;
    int claim_slot_ = -1;
};

class ChangeWatch {
public:
    enum class Events {
        changes,               // what programs can see (CardMarks::changes)
        changes_and_accesses,  // ... and every access, a read too
    };

    // Watches the segment the card uses now through a mapping of its own
    // (SegmentMapping), so that `card` may follow its name meanwhile (a
    // card made anew under the name needs a new watch: compare
    // Card::generation). Throws CardError.
    ChangeWatch(const Card& card, Events events);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Where the watched card stands now.
    CardMarks marks() const;
    // The start of a wait: makes fd() readable as soon as the watched marks
    // differ from `seen`; false when they do already (nothing to wait for,
    // and no disarm needed).
    bool arm(const CardMarks& seen);
    // Readable once the card has changed since arm.
    int fd() const { return event_fd_; }
    // The end of the wait: takes what fd() holds.
    void disarm();

private:
    void run();
    bool differs(const CardMarks& now, const CardMarks& seen) const;
    void enrol(int step);

    SegmentMapping mapping_;
    Events events_;
    int event_fd_ = -1;
    bool armed_ = false;  // enrolled as a waiter of the card
    // What the watching thread is asked to wait for, and whether it waits
    // for that now; control is bumped at every new request (a futex).
    std::atomic<uint64_t> target_{0};
    std::atomic<bool> has_target_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> control_{0};
    std::thread thread_;
};

// The calling thread itself resting until a simulated card changes: it
// sleeps on the card's change count (the futex the writers wake,
// card_wake.h) through a mapping of its own, with no thread and no
// descriptor of its own. Any number of threads may sleep on one at once.
class ChangeSleeper {
public:
    // The segment the card uses now, mapped again (SegmentMapping). A card
    // made anew under its name needs a new sleeper: compare
    // Card::generation. Throws CardError.
    explicit ChangeSleeper(const Card& card);
    ~ChangeSleeper();
    ChangeSleeper(const ChangeSleeper&) = delete;
    ChangeSleeper& operator=(const ChangeSleeper&) = delete;

    // The card's change count now (CardMarks::changes).
    uint32_t changes() const;
    // Sleeps until the change count differs from `seen`, `control` differs
    // from `control_seen` (a word of this process that another thread
    // bumps and wakes with FUTEX_WAKE_PRIVATE to end the sleep), or
    // `timeout` has passed. Says nothing of which: the caller looks.
    void sleep(uint32_t seen, const std::atomic<uint32_t>& control, uint32_t control_seen,
               std::chrono::nanoseconds timeout) const;

private:
    SegmentMapping mapping_;
};

// One wait of a program that looks at a card: until the card moves from
// `seen` (Card::marks taken before the program's last look), `other` (when
// given) is ready, or the timeout, whichever comes first. The watch is made
// at the first wait and anew for a card made anew under its name; where
// none can be made, the wait ends after `fallback` instead.
class CardWaiter {
public:
    CardWaiter(const Card& card, ChangeWatch::Events events, std::chrono::milliseconds fallback)
        : card_(card), events_(events), fallback_(fallback)
    {}
    // poll()'s result: 0 when the time ran out; other->revents as poll left it.
    int wait(const CardMarks& seen, pollfd* other, std::chrono::milliseconds timeout);

private:
    const Card& card_;
    ChangeWatch::Events events_;
    std::chrono::milliseconds fallback_;
    std::unique_ptr<ChangeWatch> watch_;
    uint64_t generation_ = 0;
    bool broken_ = false;
};

}  // namespace sim
