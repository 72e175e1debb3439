// SPDX-License-Identifier: MIT
#include "input_watch.h"

#include "pxb7342/card.h"

#include "card_facts.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace card_api {

namespace {

// The longest a watcher sleeps on a simulated card before it looks whether
// the card is still there: a card whose segment is unlinked by hand wakes
// nobody. (The look reads no port.)
constexpr auto LOST_CHECK = std::chrono::seconds(1);

uint64_t monotonic_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication, so that it is done in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

uint16_t read_word(CardHandle& handle)
{
    const uint8_t low = handle.read(card_facts::OFFSET_DI_PORT0);
    const uint8_t high = handle.read(card_facts::OFFSET_DI_PORT1);
    return static_cast<uint16_t>(high << 8 | low);
}

// Reads errno, so it has to be called straight after the call that failed.
Failure system_failure(const std::string& what)
{
    return Failure(PXB7342_CARD_UNUSABLE,
                   "cannot wait for the inputs: " + what + ": " + std::strerror(errno));
}

}  // namespace

InputWatch::~InputWatch()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under lock_, so the watcher cannot test its condition, miss the change and then fall
        // asleep past the notification.
        stop_ = true;
    }
    wanted_.notify_all();
    moved_.notify_all();
    if (thread_.joinable()) {
        // The notification reaches a watcher resting on wanted_; this one ends a sleep on the
        // card. The descriptors are closed only after the join, when the thread can no longer use
        // them.
        wake_.raise();
        thread_.join();
    }
    if (wake_.fd >= 0)
        ::close(wake_.fd);
    if (event_fd_ >= 0)
        ::close(event_fd_);
}

void InputWatch::caller_read(uint16_t word)
{
    seen(word, true);
}

void InputWatch::seen(uint16_t word, bool by_caller)
{
    std::lock_guard<std::mutex> hold(lock_);
    // An empty word_ differs from any word, so the first read sets the time too. The time is that
    // of the read, not of the change on the card.
    if (word_ != word) {
        word_ = word;
        change_ns_ = monotonic_ns();
        moved_.notify_all();
    }
    if (by_caller)
        caller_word_ = word;
    set_ready();
}

// The caller holds lock_. The descriptor is touched only when readiness flips, so its count stays
// 0 or 1. If the caller read 1 and the watcher then sees 3, a count is written; it is taken back
// once the caller reads 3 or the inputs return to 1.
void InputWatch::set_ready()
{
    if (event_fd_ < 0)
        return;
    const bool ready = lost_ || (word_ && caller_word_ && *word_ != *caller_word_);
    if (ready == ready_)
        return;
    uint64_t count = 1;
    if (ready) [[maybe_unused]]
        const ssize_t written = ::write(event_fd_, &count, sizeof count);
    else [[maybe_unused]]
        const ssize_t taken = ::read(event_fd_, &count, sizeof count);  // the whole count: no EFD_SEMAPHORE
    ready_ = ready;
}

void InputWatch::lose(const Failure& failure)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Never cleared, so later waits throw it again and the descriptor stays readable.
    lost_ = failure;
    moved_.notify_all();
    set_ready();
}

void InputWatch::start()
{
    std::lock_guard<std::mutex> hold(lock_);
    // Still joinable after run has returned on a lost card, so a second watcher is never started.
    if (thread_.joinable())
        return;
    if (wake_.fd < 0) {
        wake_.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_.fd < 0)
            throw system_failure("eventfd");
    }
    // The thread takes no signal sent to the process: they stay with the
    // caller's threads. Its own faults it takes (a bus error on a truncated
    // segment goes to the handler that takes it over).
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&all, fault);
    // A new thread inherits its creator's mask, so the mask is changed just around the creation
    // and put back on both ways out.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw Failure(PXB7342_CARD_UNUSABLE, "cannot wait for the inputs: no thread");
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void InputWatch::run()
{
    for (;;) {
        uint32_t wake_seen = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wanted_.wait(hold, [&] { return stop_ || waiters_ > 0 || watched_; });
            if (stop_)
                return;
            // Noted under lock_ after the test of stop_: a destructor that sets stop_ later also
            // raises wake_ later, and the sleep below can tell.
            wake_seen = wake_.count.load();
        }
        try {
            uint64_t mark = 0;
            {
                std::lock_guard<std::mutex> card(handle_.lock());
                // The mark before the read: a change after it ends the sleep.
                mark = handle_.change_mark();
                // The mark is empty before the first look, which therefore reads. An unmoved mark
                // means the last word still stands, and the ports are left alone.
                if (mark != looked_mark_)
                    seen(handle_.read_inputs_to_watch(), false);
                looked_mark_ = mark;
            }
            handle_.sleep_for_change(mark, wake_, wake_seen, LOST_CHECK);
        } catch (const Failure& failure) {
            lose(failure);
            return;
        } catch (const std::exception& e) {
            lose(Failure(PXB7342_CARD_UNUSABLE, e.what()));
            return;
        }
    }
}

bool InputWatch::wait(uint16_t last, int timeout_ms, uint16_t& word)
{
    // Fixed before the read and the thread's start, so both count towards the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (lost_)
            throw *lost_;
    }
    {
        std::lock_guard<std::mutex> card(handle_.lock());
        // Taken before the read, so a change in between leaves a newer mark and the watcher looks
        // again.
        looked_mark_ = handle_.peek_mark();
        word = read_word(handle_);
        seen(word, true);
    }
    if (word != last || timeout_ms == 0)
        return word != last;
    start();
    std::unique_lock<std::mutex> hold(lock_);
    ++waiters_;
    wanted_.notify_one();
    // Tests the word held now, so a change seen before this thread got here is not missed, and
    // waking without a change just resumes the wait.
    const auto moved = [&] { return lost_ || (word_ && *word_ != last); };
    if (timeout_ms < 0)
        moved_.wait(hold, moved);
    else
        moved_.wait_until(hold, deadline, moved);
    // Counted down before the throw, so both ways out leave the count right.
    --waiters_;
    if (lost_)
        throw *lost_;
    word = *word_;
    // The word handed out counts as read by the caller, which can make the descriptor unreadable
    // again.
    caller_word_ = word;
    set_ready();
    return word != last;
}

int InputWatch::event_fd()
{
    start();
    {
        // Held to the end of the block, so two first calls cannot each create a descriptor. lock_
        // is let go in between because seen takes it itself.
        std::lock_guard<std::mutex> card(handle_.lock());
        bool unread = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (event_fd_ >= 0)
                return event_fd_;
            unread = !caller_word_;
        }
        // Before any read of the caller's, the inputs as they are now are
        // what the descriptor compares with.
        if (unread)
            seen(read_word(handle_), true);
        std::lock_guard<std::mutex> hold(lock_);
        event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (event_fd_ < 0)
            throw system_failure("eventfd");
        // Stays set, so the watcher keeps looking even when nobody waits.
        watched_ = true;
        set_ready();
    }
    wanted_.notify_one();
    std::lock_guard<std::mutex> hold(lock_);
    return event_fd_;
}

uint64_t InputWatch::change_time()
{
    std::lock_guard<std::mutex> hold(lock_);
    return change_ns_;
}

}  // namespace card_api
