// SPDX-License-Identifier: MIT
#include "bus_log.h"

#include "card_wake.h"

#include <algorithm>

namespace sim::bus_log {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

uint64_t entry_word(uint64_t head, bool write, uint16_t port, uint8_t value)
{
    uint64_t epoch = (head >> log_word::HEAD_EPOCH_SHIFT) & log_word::EPOCH_MASK;
    uint64_t count = head & log_word::HEAD_COUNT_MASK;
    return uint64_t{value} | uint64_t{port} << 8 | (write ? log_word::WRITE : 0) | log_word::VALID |
           epoch << log_word::EPOCH_SHIFT | (count & 0xFFFFFFFF) << 32;
}

uint64_t entry_epoch(uint64_t word)
{
    return (word >> log_word::EPOCH_SHIFT) & log_word::EPOCH_MASK;
}

// Whether a slot already holds an access made after ours: a writer held up
// between taking its number and storing its entry (preempted, with other
// processes on the card) would otherwise put an old entry over a newer one,
// and readers would wait at that slot for an entry that never comes.
bool slot_holds_newer(uint64_t held, uint64_t ours)
{
    if ((held & log_word::VALID) == 0 || entry_epoch(held) != entry_epoch(ours))
        return false;
    auto held_count = static_cast<uint32_t>(held >> 32);
    auto our_count = static_cast<uint32_t>(ours >> 32);
    return static_cast<int32_t>(held_count - our_count) > 0;
}

}  // namespace

uint64_t claim(Segment& s)
{
    return s.log_head.fetch_add(1, relaxed);
}

void store(Segment& s, uint64_t head, bool write, uint16_t port, uint8_t value)
{
    uint64_t count = head & log_word::HEAD_COUNT_MASK;
    uint64_t ours = entry_word(head, write, port, value);
    std::atomic<uint64_t>& slot = s.log[count % LOG_CAPACITY];
    uint64_t held = slot.load(relaxed);
    while (!slot_holds_newer(held, ours) &&
           !slot.compare_exchange_weak(held, ours, std::memory_order_release, relaxed)) {
    }
    card_wake::logged(s);
}

LogSlice read_from(const Segment& s, uint64_t seq)
{
    uint64_t head = s.log_head.load(std::memory_order_acquire);
    uint64_t newest = head & log_word::HEAD_COUNT_MASK;  // seq of the newest access claimed
    uint64_t epoch = (head >> log_word::HEAD_EPOCH_SHIFT) & log_word::EPOCH_MASK;

    LogSlice slice;
    slice.epoch = static_cast<uint32_t>(epoch);
    slice.newest_seq = newest;
    seq = std::max<uint64_t>(seq, 1);
    uint64_t oldest_held = newest > LOG_CAPACITY ? newest - LOG_CAPACITY + 1 : 1;
    if (seq < oldest_held) {
        slice.skipped = oldest_held - seq;
        seq = oldest_held;
    }
    if (seq <= newest)
        slice.entries.reserve(newest - seq + 1);
    for (; seq <= newest; ++seq) {
        uint64_t word = s.log[(seq - 1) % LOG_CAPACITY].load(std::memory_order_acquire);
        uint32_t count_low = static_cast<uint32_t>(word >> 32);
        uint32_t expected_low = static_cast<uint32_t>(seq - 1);
        bool ours =
            (word & log_word::VALID) && ((word >> log_word::EPOCH_SHIFT) & log_word::EPOCH_MASK) == epoch;
        if (ours && count_low == expected_low) {
            slice.entries.push_back({seq, (word & log_word::WRITE) != 0, static_cast<uint16_t>(word >> 8),
                                     static_cast<uint8_t>(word)});
            continue;
        }
        if (ours && static_cast<int32_t>(count_low - expected_low) > 0) {
            ++slice.skipped;  // overwritten by a newer access while we read
            ++slice.overtaken;
            continue;
        }
        break;  // claimed but not yet written: the next read continues here
    }
    slice.next_seq = seq;
    return slice;
}

}  // namespace sim::bus_log
