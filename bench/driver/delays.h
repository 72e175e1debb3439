// SPDX-License-Identifier: MIT
// The delays of a latency run in the driver's guest (pxb_inputs latency,
// card_waits latency): its "change NS" and "wake NS" lines, and each
// change's delay to the first stamp after it and before the next change.
#pragma once

#include "guest.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace pxb::bench {

struct Stamps {
    std::vector<long long> changed, woke;  // ns, CLOCK_MONOTONIC in the guest
};

inline Stamps stamps(const pxb::realpc::GuestRun& run)
{
    Stamps s;
    for (const std::string& line : run.out) {
        long long ns = 0;
        if (std::sscanf(line.c_str(), "change %lld", &ns) == 1)
            s.changed.push_back(ns);
        else if (std::sscanf(line.c_str(), "wake %lld", &ns) == 1)
            s.woke.push_back(ns);
    }
    return s;
}

// Each change's delay in µs to the first of `after` past it and before the
// next change; a change without one has no delay (fewer delays than changes).
inline std::vector<double> delays_us(const std::vector<long long>& changed, std::vector<long long> after)
{
    std::sort(after.begin(), after.end());
    std::vector<double> us;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        auto next = std::lower_bound(after.begin(), after.end(), changed[i]);
        if (next != after.end() && (i + 1 == changed.size() || *next < changed[i + 1]))
            us.push_back(static_cast<double>(*next - changed[i]) / 1000.0);
    }
    return us;
}

// The value at `per_cent` of sorted, non-empty values (100: the largest).
inline double percentile(const std::vector<double>& sorted, std::size_t per_cent)
{
    return sorted[std::min(sorted.size() - 1, sorted.size() * per_cent / 100)];
}

}  // namespace pxb::bench
