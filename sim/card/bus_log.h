// SPDX-License-Identifier: MIT
// The simulated card's bus log: a ring of the last LOG_CAPACITY port
// accesses in the card's shared memory. Each entry is one 64-bit word, so a
// reader never sees half of one; any number of processes append at once.
#pragma once

#include <cstdint>

#include "card_segment.h"
#include "log_slice.h"

namespace sim::bus_log {

// Takes the next sequence number; the head word it returns is what store
// needs. Between the two, other accesses may be logged.
uint64_t claim(Segment& segment);
// Puts the entry of a claimed access in its slot, unless a newer access has
// taken the slot meanwhile.
void store(Segment& segment, uint64_t head, bool write, uint16_t port, uint8_t value);

inline void append(Segment& segment, bool write, uint16_t port, uint8_t value)
{
    store(segment, claim(segment), write, port, value);
}

// The entries still held from seq on, in order. A slot claimed but not yet
// stored ends the slice there; the next read continues at next_seq.
LogSlice read_from(const Segment& segment, uint64_t seq);

}  // namespace sim::bus_log
