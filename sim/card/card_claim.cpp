// SPDX-License-Identifier: MIT
#include "card_claim.h"

#include <atomic>
#include <cstdint>

#include <sys/mman.h>

namespace {

// A fixed table of atomics ties address ranges to slot numbers. add publishes a range and drop
// withdraws it, while sim_card_claim_fault searches the table from a signal handler, so no step
// here takes a lock. A slot is free while its size is 0, and lost polls the flag that a takeover
// sets.
constexpr int SLOTS = 64;

struct Mapping {
    std::atomic<uintptr_t> base{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> lost{false};
};

Mapping mappings[SLOTS];

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

namespace sim::claim {

int add(void* base, std::size_t size)
{
    for (int n = 0; n < SLOTS; ++n) {
        uintptr_t free = 0;
        // The size is stored while the slot reads as taken by nobody's base
        // yet: a claim never sees a base without its size.
        if (mappings[n].size.load() == 0) {
            // Two threads may both see the slot free: the exchange lets one win, and the other
            // tries the next slot.
            std::size_t no_size = 0;
            if (!mappings[n].size.compare_exchange_strong(no_size, size))
                continue;
            mappings[n].lost.store(false);
            mappings[n].base.compare_exchange_strong(free, reinterpret_cast<uintptr_t>(base));
            return n;
        }
    }
    return -1;
}

void drop(int slot)
{
    if (slot < 0)
        return;
    // The base goes first, so that the search skips the slot; the size goes last, since its 0 lets
    // add reuse it.
    mappings[slot].base.store(0);
    mappings[slot].lost.store(false);
    mappings[slot].size.store(0);
}

bool lost(int slot)
{
    return slot >= 0 && mappings[slot].lost.load(std::memory_order_relaxed);
}

}  // namespace sim::claim

bool sim_card_claim_fault(const void* address)
{
    auto at = reinterpret_cast<uintptr_t>(address);
    for (Mapping& m : mappings) {
        uintptr_t base = m.base.load();
        std::size_t size = m.size.load();
        if (base == 0 || at < base || at - base >= size)
            continue;
        // MAP_FIXED swaps the pages in place, so pointers into the segment stay valid.
        void* fresh = ::mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (fresh == MAP_FAILED)
            return false;
        m.lost.store(true);
        return true;
    }
    return false;
}
