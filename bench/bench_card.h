// SPDX-License-Identifier: MIT
// What the benchmarks share: a simulated card of their own, removed at the
// end, and durations in seconds.
#pragma once

#include "sim_card.h"

#include <chrono>
#include <string>
#include <unistd.h>

// A card name of this run alone, so that benchmarks run side by side do
// not share a card.
inline std::string card_name(const char* tag)
{
    return std::string("bench-") + tag + "-" + std::to_string(getpid());
}

struct CardCleanup {
    std::string name;
    ~CardCleanup() { sim::Card::remove(name); }
};

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}
