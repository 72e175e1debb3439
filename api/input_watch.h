// SPDX-License-Identifier: MIT
// The inputs of a card handle as events (pxb7342_di_wait, pxb7342_event_fd,
// pxb7342_di_change_time): every word read through the handle is handed in
// here, in the order of the reads, so that the handle knows the word it saw
// last, when that word changed, and the word its caller read last.
//
// Between the caller's reads, one watcher thread per handle (started at the
// first wait or event_fd, resting when nobody waits or watches) sleeps on
// the card (CardHandle::sleep_for_change) and reads the inputs when the
// card may have changed; waiters wake when the word it read differs from
// theirs, and the event descriptor is readable while the word last read
// differs from the word the caller read last.
#pragma once

#include "card_handle.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace card_api {

class InputWatch {
public:
    explicit InputWatch(CardHandle& handle) : handle_(handle) {}
    // Stops the watcher; no call of this watch may be running.
    ~InputWatch();
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    // A word the handle's caller read (the caller holds the handle's lock,
    // as for every read, so that the words come in in the order read).
    void caller_read(uint16_t word);
    // Waits until the input word differs from `last` or timeout_ms has passed
    // (0: just looks; negative: for ever). The word read last goes to word.
    // True on a change. Throws Failure; a card lost to the watcher stays
    // lost to every wait after.
    bool wait(uint16_t last, int timeout_ms, uint16_t& word);
    // The eventfd that is readable while the inputs differ from the word the
    // caller read last. Throws Failure.
    int event_fd();
    // When the word last read became what it is (CLOCK_MONOTONIC, ns): the
    // read that first saw it; 0 before any read.
    uint64_t change_time();

private:
    void start();
    void run();
    // A word read under the handle's lock: the watch's view moves on.
    void seen(uint16_t word, bool by_caller);
    void set_ready();
    void lose(const Failure& failure);

    CardHandle& handle_;
    std::mutex lock_;                 // over what follows; taken inside the handle's lock, never around it
    std::condition_variable moved_;   // the word, the error or stop changed
    std::condition_variable wanted_;  // a waiter came, event_fd was asked for, or stop
    std::optional<uint16_t> word_;    // read last, by anyone
    std::optional<uint16_t> caller_word_;
    uint64_t change_ns_ = 0;
    int waiters_ = 0;
    bool watched_ = false;  // event_fd was asked for: watched from then on
    bool stop_ = false;
    std::optional<Failure> lost_;
    int event_fd_ = -1;
    bool ready_ = false;  // event_fd_ holds a count
    // The card's mark at the last look at the inputs (under the handle's
    // lock): the watcher looks again only once the mark has moved.
    std::optional<uint64_t> looked_mark_;
    WakeSignal wake_;
    std::thread thread_;
};

}  // namespace card_api
