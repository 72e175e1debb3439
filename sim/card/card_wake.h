// SPDX-License-Identifier: MIT
// The writers' side of waits on a card (card_wait.h): what every change of
// a segment does after it, so that a process waiting for the card wakes at
// once instead of looking again and again.
#pragma once

#include "card_segment.h"

#include <bit>
#include <cstdint>

namespace sim::card_wake {

static_assert(std::endian::native == std::endian::little, "the access count is the low half of log_head");

// The futex word that counts accesses: the low 32 bits of log_head, as the
// kernel sees them (C++ reads them through log_head itself).
inline void* access_futex(Segment& s)
{
    return &s.log_head;
}
inline uint32_t access_count(const Segment& s)
{
    return static_cast<uint32_t>(s.log_head.load(std::memory_order_seq_cst));
}

// A change of what programs can see has been stored: counts it and wakes
// the processes waiting for one.
void changed(Segment& s);
// An access has been stored in the log: wakes the processes waiting for one.
void logged(Segment& s);

}  // namespace sim::card_wake
