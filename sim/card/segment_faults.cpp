// SPDX-License-Identifier: MIT
#include "segment_faults.h"

#include "card_wake.h"
#include "sim_card.h"
#include "text_file.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <unistd.h>

namespace sim::segment_faults {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// A writer waits this long for another that is alive (stopped, say) before
// it gives up with a line (a repair takes over); one that has ended is taken
// over at once.
constexpr auto STUCK_WRITER = std::chrono::seconds(2);
// A reader that keeps meeting a change in progress (its writer killed) goes
// on with what it read rather than stall the program.
constexpr int READ_ATTEMPTS = 1000;

}  // namespace

FaultEffects effects(const Segment& s)
{
    FaultEffects e;
    for (int attempt = 0;; ++attempt) {
        uint32_t before = s.fault_seq.load(std::memory_order_acquire);
        // The common case, a healthy card: one more load.
        if (before % 2 == 0 && s.fault_count.load(relaxed) == 0) {
            std::atomic_thread_fence(std::memory_order_acquire);
            if (s.fault_seq.load(relaxed) == before)
                return e;
        }
        uint32_t di = s.di_stuck.load(relaxed);
        uint32_t dout = s.do_stuck.load(relaxed);
        e.di_stuck_low = static_cast<uint16_t>(di);
        e.di_stuck_high = static_cast<uint16_t>(di >> 16);
        e.do_stuck_low = static_cast<uint16_t>(dout);
        e.do_stuck_high = static_cast<uint16_t>(dout >> 16);
        for (std::size_t n = 0; n < e.di_shorts.size(); ++n)
            e.di_shorts[n] = s.di_shorts[n].load(relaxed);
        e.da_dead = s.da_dead.load(relaxed);
        e.absent = s.absent.load(relaxed) != 0;
        std::atomic_thread_fence(std::memory_order_acquire);
        uint32_t after = s.fault_seq.load(relaxed);
        if ((before == after && before % 2 == 0) || attempt >= READ_ATTEMPTS)
            return e;
        std::this_thread::yield();
    }
}

std::vector<Fault> list_unlocked(const Segment& s)
{
    std::vector<Fault> faults;
    uint32_t count = std::min<uint32_t>(s.fault_count.load(relaxed), MAX_FAULTS);
    for (uint32_t n = 0; n < count; ++n) {
        Fault f = unpack_fault(s.faults[n].load(relaxed));
        if (valid_fault(f))
            faults.push_back(f);
    }
    return faults;
}

std::vector<Fault> list(const Segment& s)
{
    std::vector<Fault> faults;
    for (int attempt = 0;; ++attempt) {
        uint32_t before = s.fault_seq.load(std::memory_order_acquire);
        faults = list_unlocked(s);
        std::atomic_thread_fence(std::memory_order_acquire);
        uint32_t after = s.fault_seq.load(relaxed);
        if ((before == after && before % 2 == 0) || attempt >= READ_ATTEMPTS)
            return faults;
        std::this_thread::yield();
    }
}

namespace {

// Whether the process can no longer finish a change: gone, or a zombie. A
// word that names no process (0 or below: kill would reach a group) counts
// as ended.
bool ended(int32_t pid)
{
    if (pid <= 0)
        return true;
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    const std::string line = first_line_of("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() &&
           (line[name_end + 2] == 'Z' || line[name_end + 2] == 'X');
}

}  // namespace

uint32_t lock(Segment& s, Writer writer)
{
    using Clock = std::chrono::steady_clock;
    const int32_t me = static_cast<int32_t>(::getpid());
    int32_t holder_seen = 0;
    auto held_since = Clock::now();
    for (int32_t holder = 0; !s.fault_writer.compare_exchange_strong(holder, me, std::memory_order_acquire);
         holder = 0) {
        // A writer killed in the middle of a change: taken over. One that
        // lives is never raced, whatever stopped it: its change would land
        // over ours, or ours over its, and one command would have said done
        // for a fault not in force.
        if (ended(holder)) {
            if (s.fault_writer.compare_exchange_strong(holder, me, std::memory_order_acquire))
                break;
            continue;
        }
        if (holder != holder_seen) {
            holder_seen = holder;
            held_since = Clock::now();
        } else if (Clock::now() - held_since > STUCK_WRITER) {
            // A power cycle is the repair of a card whatever its words say.
            if (writer == Writer::repair) {
                if (s.fault_writer.compare_exchange_strong(holder, me, std::memory_order_acquire))
                    break;
                continue;
            }
            throw CardError("the card's faults are being changed by process " + std::to_string(holder) +
                            ", which has not finished in 2 s (is it stopped?); nothing was changed: try "
                            "again once it goes on or has ended");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Odd while the change is written; already odd after a writer that died.
    uint32_t seq = s.fault_seq.load(relaxed);
    if (seq % 2 == 0)
        s.fault_seq.store(++seq, relaxed);
    return seq;
}

void changed(Segment& s)
{
    card_wake::changed(s);
}

void unlock(Segment& s, uint32_t held)
{
    s.fault_seq.store(held + 1, std::memory_order_release);
    s.fault_writer.store(0, std::memory_order_release);
}

void store(Segment& s, const std::vector<Fault>& faults)
{
    FaultEffects e = effects_of(faults);
    std::atomic_thread_fence(std::memory_order_release);
    std::size_t count = std::min(faults.size(), MAX_FAULTS);
    for (std::size_t n = 0; n < MAX_FAULTS; ++n)
        s.faults[n].store(n < count ? pack_fault(faults[n]) : 0, relaxed);
    s.fault_count.store(static_cast<uint32_t>(count), relaxed);
    s.di_stuck.store(uint32_t{e.di_stuck_low} | uint32_t{e.di_stuck_high} << 16, relaxed);
    s.do_stuck.store(uint32_t{e.do_stuck_low} | uint32_t{e.do_stuck_high} << 16, relaxed);
    for (std::size_t n = 0; n < e.di_shorts.size(); ++n)
        s.di_shorts[n].store(e.di_shorts[n], relaxed);
    s.da_dead.store(e.da_dead, relaxed);
    s.absent.store(e.absent ? 1 : 0, relaxed);
}

}  // namespace sim::segment_faults
