// SPDX-License-Identifier: MIT
// Layout of a simulated card's shared-memory segment. Every field that
// changes while programs run is a lock-free atomic, so processes share it
// without locks and a reader never sees half of a value.
#pragma once

#include "faults.h"
#include "log_slice.h"

#include <atomic>
#include <cstdint>

namespace sim {

inline constexpr uint32_t SEGMENT_MAGIC = 0x37425850;  // "PXB7" in memory
// What Card::remove stores over the magic before it unlinks the segment, so
// that every process still holding the card sees at its next access that
// the card is gone: no access checks the name for that.
inline constexpr uint32_t SEGMENT_REMOVED = 0x444D5252;  // "RRMD" in memory
inline constexpr uint32_t SEGMENT_VERSION = 5;

// A log entry is one 64-bit word, so that it is written and read whole:
//   bits 0-7 value, 8-23 port, 24 write, 25 valid, 26-31 epoch,
//   32-63 the low 32 bits of the access counter (seq - 1).
// The head packs the epoch (bits 56-61) with the count of accesses claimed,
// so one fetch_add hands a writer both.
namespace log_word {
inline constexpr uint64_t WRITE = uint64_t{1} << 24;
inline constexpr uint64_t VALID = uint64_t{1} << 25;
inline constexpr unsigned EPOCH_SHIFT = 26;
inline constexpr uint64_t EPOCH_MASK = 0x3F;
inline constexpr unsigned HEAD_EPOCH_SHIFT = 56;
inline constexpr uint64_t HEAD_COUNT_MASK = (uint64_t{1} << HEAD_EPOCH_SHIFT) - 1;
}  // namespace log_word

struct Segment {
    std::atomic<uint32_t> magic;  // stored last when the segment is made
    uint32_t version;
    uint32_t size;
    uint32_t log_capacity;

    std::atomic<uint16_t> base;
    std::atomic<uint8_t> wiring;
    std::atomic<uint16_t> switches;
    std::atomic<uint8_t> da_high[6];   // high byte held until the low byte comes
    std::atomic<uint16_t> da_code[6];  // what the converters put out
    std::atomic<uint8_t> output[2];    // port 0 (bits 0-7), port 1 (bits 8-15)

    // The faults in force, packed (faults.h) in the order they were added,
    // and what they do to an access, worked out when they change. fault_seq
    // is a sequence lock: odd while a change is being written.
    alignas(64) std::atomic<uint32_t> fault_seq;
    std::atomic<uint32_t> fault_count;
    std::atomic<uint32_t> faults[MAX_FAULTS];
    std::atomic<uint32_t> di_stuck;  // bits 0-15 read 0, bits 16-31 read 1
    std::atomic<uint32_t> do_stuck;  // lines held at 0, lines held at 1
    std::atomic<uint16_t> di_shorts[8];
    std::atomic<uint8_t> da_dead;
    std::atomic<uint8_t> absent;

    alignas(64) std::atomic<uint64_t> log_head;
    alignas(64) std::atomic<uint64_t> log[LOG_CAPACITY];

    // For waits on the card (card_wait.h). `changes` counts every change of
    // what a program or the panel can see: a D/A code, an output port, the
    // switches, the wiring, the base, the faults, a power cycle. The low
    // 32 bits of log_head count accesses. A writer wakes the waiters
    // (futexes on these words) only when one is registered.
    alignas(64) std::atomic<uint32_t> changes;
    std::atomic<uint32_t> change_waiters;
    std::atomic<uint32_t> log_waiters;

    // The process that changes the faults (it holds fault_seq), 0 for none:
    // another writer takes over only once that process has ended.
    alignas(64) std::atomic<int32_t> fault_writer;

    // The jumpers of the D/A channels (card_facts::DaRange): 0, unipolar,
    // in a new segment and after a power cycle.
    std::atomic<uint8_t> da_range[6];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint16_t>::is_always_lock_free);
static_assert(std::atomic<uint8_t>::is_always_lock_free);

}  // namespace sim
