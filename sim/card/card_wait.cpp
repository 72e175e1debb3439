// SPDX-License-Identifier: MIT
#include "card_wait.h"

#include "card_claim.h"
#include "card_segment.h"
#include "card_wake.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// A kernel without vectored futex waits (before Linux 5.16): the watching
// thread looks at the card this often instead.
constexpr long FALLBACK_LOOK_NS = 10'000'000;

long futex(void* word, int op, uint32_t value, const timespec* timeout = nullptr)
{
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

void wake_all(void* word)
{
    futex(word, FUTEX_WAKE, INT_MAX);
}

uint64_t pack(const CardMarks& m)
{
    return uint64_t{m.changes} | uint64_t{m.accesses} << 32;
}

CardMarks unpack(uint64_t word)
{
    return {static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32)};
}

CardMarks marks_of(const Segment& s)
{
    return {s.changes.load(std::memory_order_seq_cst), card_wake::access_count(s)};
}

futex_waitv waiter(void* word, uint32_t value, bool shared)
{
    futex_waitv w{};
    w.val = value;
    w.uaddr = reinterpret_cast<uintptr_t>(word);
    w.flags = FUTEX_32 | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    return w;
}

}  // namespace

namespace card_wake {

void changed(Segment& s)
{
    s.changes.fetch_add(1, std::memory_order_seq_cst);
    if (s.change_waiters.load(std::memory_order_seq_cst) != 0)
        wake_all(&s.changes);
}

void logged(Segment& s)
{
    // The entry's store before the look at the waiters: a waiter that
    // registers after it finds the entry.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (s.log_waiters.load(std::memory_order_seq_cst) != 0)
        wake_all(access_futex(s));
}

}  // namespace card_wake

CardMarks Card::marks() const
{
    return marks_of(current());
}

SegmentMapping::SegmentMapping(const Card& card)
{
    Segment& now = card.current();
    // A shared mapping remapped from a size of 0 is a new mapping of the
    // same pages.
    void* again = ::mremap(&now, 0, sizeof(Segment), MREMAP_MAYMOVE);
    if (again == MAP_FAILED) {
        std::string line = "cannot wait for simulated card \"";
        line.append(card.name()).append("\": mremap: ").append(std::strerror(errno));
        throw CardError(line);
    }
    segment_ = static_cast<Segment*>(again);
    claim_slot_ = claim::add(segment_, sizeof(Segment));
}

SegmentMapping::~SegmentMapping()
{
    claim::drop(claim_slot_);
    ::munmap(segment_, sizeof(Segment));
}

ChangeWatch::ChangeWatch(const Card& card, Events events) : mapping_(card), events_(events)
{
    event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd_ < 0)
        throw CardError(std::string("cannot wait for the simulated card: eventfd: ") + std::strerror(errno));
    // The thread takes no signal sent to the process: they stay with the
    // program's own thread, whose waits they are meant to end. Its own
    // faults it takes: a bus error on a truncated segment goes to the
    // handler that takes it over (sim_card_claim_fault).
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(event_fd_);
        throw CardError("cannot wait for the simulated card: no thread");
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ChangeWatch::~ChangeWatch()
{
    if (armed_)
        enrol(-1);
    stop_.store(true);
    control_.fetch_add(1);
    futex(&control_, FUTEX_WAKE_PRIVATE, INT_MAX);
    thread_.join();
    ::close(event_fd_);
}

CardMarks ChangeWatch::marks() const
{
    return marks_of(mapping_.segment());
}

bool ChangeWatch::differs(const CardMarks& now, const CardMarks& seen) const
{
    return now.changes != seen.changes ||
           (events_ == Events::changes_and_accesses && now.accesses != seen.accesses);
}

void ChangeWatch::enrol(int step)
{
    // The writers wake waiters only while one is enrolled (card_wake.h):
    // enrolled only while the program waits, its own writes in between
    // wake nobody.
    Segment& s = mapping_.segment();
    s.change_waiters.fetch_add(static_cast<uint32_t>(step));
    if (events_ == Events::changes_and_accesses)
        s.log_waiters.fetch_add(static_cast<uint32_t>(step));
}

bool ChangeWatch::arm(const CardMarks& given)
{
    // Enrolled before the look at the card: a writer after the look sees
    // the enrolment and wakes the thread.
    enrol(1);
    if (differs(marks(), given)) {
        enrol(-1);
        return false;
    }
    armed_ = true;
    CardMarks seen = given;
    if (events_ == Events::changes)
        seen.accesses = 0;  // not watched: no new request when only it moved
    // Asleep on these very marks already (the common case of a wait that
    // timed out): nothing to tell the thread.
    if (waiting_.load() && has_target_.load() && target_.load() == pack(seen))
        return true;
    target_.store(pack(seen));
    has_target_.store(true);
    control_.fetch_add(1);
    futex(&control_, FUTEX_WAKE_PRIVATE, 1);
    return true;
}

void ChangeWatch::disarm()
{
    if (armed_)
        enrol(-1);
    armed_ = false;
    uint64_t count = 0;
    while (::read(event_fd_, &count, sizeof count) == sizeof count) {
    }
}

void ChangeWatch::run()
{
    Segment& s = mapping_.segment();
    const bool accesses = events_ == Events::changes_and_accesses;
    bool vectored = true;
    uint32_t control = control_.load();
    while (!stop_.load()) {
        if (!has_target_.load()) {
            futex(&control_, FUTEX_WAIT_PRIVATE, control);
            control = control_.load();
            continue;
        }
        const CardMarks want = unpack(target_.load());
        waiting_.store(true);
        if (!differs(marks_of(s), want) && control_.load() == control) {
            if (vectored) {
                futex_waitv list[3] = {waiter(&control_, control, false),
                                       waiter(&s.changes, want.changes, true),
                                       waiter(card_wake::access_futex(s), want.accesses, true)};
                // Woken, the words no longer as given, or a signal: look
                // again. Anything else: this kernel cannot do it.
                if (::syscall(SYS_futex_waitv, list, accesses ? 3u : 2u, 0u, nullptr, CLOCK_MONOTONIC) < 0 &&
                    errno != EAGAIN && errno != EINTR)
                    vectored = false;
            } else {
                const timespec look{0, FALLBACK_LOOK_NS};
                futex(&control_, FUTEX_WAIT_PRIVATE, control, &look);
            }
        }
        waiting_.store(false);
        if (const uint32_t now = control_.load(); now != control) {
            control = now;  // a new request
            continue;
        }
        if (!differs(marks_of(s), want))
            continue;  // woken for nothing
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(event_fd_, &one, sizeof one);
        // Told; nothing more until the next request.
        futex(&control_, FUTEX_WAIT_PRIVATE, control);
        control = control_.load();
    }
}

ChangeSleeper::ChangeSleeper(const Card& card) : mapping_(card) {}

ChangeSleeper::~ChangeSleeper() = default;

uint32_t ChangeSleeper::changes() const
{
    return mapping_.segment().changes.load(std::memory_order_seq_cst);
}

void ChangeSleeper::sleep(uint32_t seen, const std::atomic<uint32_t>& control, uint32_t control_seen,
                          std::chrono::nanoseconds timeout) const
{
    Segment& s = mapping_.segment();
    // Enrolled before the look at the count: a writer after the look sees
    // the enrolment and wakes the futex.
    s.change_waiters.fetch_add(1);
    if (s.changes.load() == seen && control.load() == control_seen && timeout.count() > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t end_ns = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec + timeout.count();
        const timespec end{static_cast<time_t>(end_ns / 1'000'000'000),
                           static_cast<long>(end_ns % 1'000'000'000)};
        auto* control_word = const_cast<std::atomic<uint32_t>*>(&control);
        futex_waitv list[2] = {waiter(control_word, control_seen, false), waiter(&s.changes, seen, true)};
        if (::syscall(SYS_futex_waitv, list, 2u, 0u, &end, CLOCK_MONOTONIC) < 0 && errno != EAGAIN &&
            errno != EINTR && errno != ETIMEDOUT) {
            // A kernel without vectored waits (before Linux 5.16): the
            // count alone, in short sleeps so that the control is seen.
            const timespec look{0, std::min<long>(FALLBACK_LOOK_NS, static_cast<long>(timeout.count()))};
            futex(&s.changes, FUTEX_WAIT, seen, &look);
        }
    }
    s.change_waiters.fetch_sub(1);
}

int CardWaiter::wait(const CardMarks& seen, pollfd* other, std::chrono::milliseconds timeout)
{
    if (!broken_ && (!watch_ || generation_ != card_.generation())) {
        try {
            watch_.reset();
            generation_ = card_.generation();
            watch_ = std::make_unique<ChangeWatch>(card_, events_);
        } catch (const CardError&) {
            broken_ = true;  // looked at again and again instead
        }
    }
    pollfd fds[2] = {other ? *other : pollfd{-1, 0, 0}, {-1, POLLIN, 0}};
    if (!broken_) {
        if (!watch_->arm(seen)) {
            if (other)
                other->revents = 0;
            return 1;
        }
        fds[1].fd = watch_->fd();
    } else {
        timeout = std::min(timeout, fallback_);
    }
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (other)
        other->revents = fds[0].revents;
    if (!broken_)
        watch_->disarm();
    return ready;
}

}  // namespace sim
