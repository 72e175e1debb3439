// SPDX-License-Identifier: MIT
// The faults kept in a card's segment: read on every access without a lock,
// changed by one process at a time.
#pragma once

#include "card_segment.h"
#include "faults.h"

#include <vector>

namespace sim::segment_faults {

// What the faults in force do; a consistent set, never half of a change.
FaultEffects effects(const Segment& segment);
std::vector<Fault> list(const Segment& segment);

// How a change gets past another process that is changing the faults: it
// waits for it (and takes over from one that has ended); when that process
// lives but has not finished within 2 s, a change throws CardError, and a
// repair (a power cycle) takes over all the same.
enum class Writer { wait, repair };

// Replaces the list of faults in force (at most MAX_FAULTS) and its effects
// as one change. `edit` gets the list in force and returns the new one.
template <class Edit>
void change(Segment& segment, Edit edit, Writer writer = Writer::wait);

void store(Segment& segment, const std::vector<Fault>& faults);
uint32_t lock(Segment& segment, Writer writer);
void unlock(Segment& segment, uint32_t held);
std::vector<Fault> list_unlocked(const Segment& segment);
// Tells the card's waiters (card_wake.h).
void changed(Segment& segment);

template <class Edit>
void change(Segment& segment, Edit edit, Writer writer)
{
    uint32_t held = lock(segment, writer);
    try {
        store(segment, edit(list_unlocked(segment)));
    } catch (...) {
        unlock(segment, held);
        throw;
    }
    unlock(segment, held);
    changed(segment);
}

}  // namespace sim::segment_faults
