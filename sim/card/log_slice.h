// SPDX-License-Identifier: MIT
// What a read of a simulated card's bus log gives: the card's programs
// (sim_card.h) and the log's ring in the segment (bus_log.h) both speak of
// these, so neither needs the other's header for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr std::size_t LOG_CAPACITY = 4096;

struct LogEntry {
    uint64_t seq = 0;
    bool write = false;
    uint16_t port = 0;
    uint8_t value = 0;
    bool operator==(const LogEntry&) const = default;
};

// A consistent read of the log ring: the entries still held with seq >= the
// one asked for, in order, and where the next read should continue. epoch
// changes at every power cycle (the sequence numbers start again at 1).
struct LogSlice {
    uint32_t epoch = 0;
    uint64_t next_seq = 1;
    uint64_t newest_seq = 0;  // the newest access claimed, maybe not yet written
    uint64_t skipped = 0;     // entries asked for but already overwritten
    uint64_t overtaken = 0;   // of those, the ones overwritten while this read ran
    std::vector<LogEntry> entries;
};

}  // namespace sim
