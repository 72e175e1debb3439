// SPDX-License-Identifier: MIT
// The card segments this process has mapped, so that a bus error on one (its
// file truncated under the process) can be taken over: the pages are
// replaced by fresh memory, the card is marked lost, and the card's next
// access follows its name to whatever segment it names now.
#pragma once

#include <cstddef>

namespace sim::claim {

// A slot for a mapping of `size` bytes at `base`; -1 when all are taken
// (the mapping is then not looked after).
int add(void* base, std::size_t size);
void drop(int slot);
// A bus error has been taken over for this slot's mapping.
bool lost(int slot);

}  // namespace sim::claim

// For a SIGBUS handler: when `address` lies in a card segment this process
// has mapped, maps fresh anonymous memory over the whole segment (same
// place, same size), marks that card lost and returns true; false otherwise.
// Async-signal-safe.
bool sim_card_claim_fault(const void* address);
