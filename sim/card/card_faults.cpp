// SPDX-License-Identifier: MIT
// The faults of a simulated card, as pxbsim and its panel set them.
#include "sim_card.h"

#include "card_segment.h"
#include "segment_faults.h"

#include <algorithm>

namespace sim {

namespace {

// Edits the card's fault list by handing segment_faults::change a function from the present list
// to the new one; results come back through captured variables. Faults are numbered from 1 by
// their place in the list. Two stuck faults on the same bit match whatever their values, so that
// the newer one replaces the older.
bool same_stuck_bit(const Fault& a, const Fault& b)
{
    return a.kind == b.kind && a.first == b.first &&
           (a.kind == FaultKind::di_stuck || a.kind == FaultKind::do_stuck);
}

}  // namespace

std::size_t Card::add_fault(const Fault& fault)
{
    std::size_t number = 0;
    segment_faults::change(current(), [&](std::vector<Fault> faults) {
        // Searched before the limit is tested, so a full list still takes a replacement. With
        // di-stuck 3 1 held first, adding di-stuck 3 0 overwrites it and returns 1.
        auto held = std::find_if(faults.begin(), faults.end(),
                                 [&](const Fault& f) { return f == fault || same_stuck_bit(f, fault); });
        if (held != faults.end()) {
            *held = fault;
        } else if (faults.size() >= MAX_FAULTS) {
            throw CardError("simulated card \"" + name_ + "\" holds " + std::to_string(MAX_FAULTS) +
                            " faults already; clear one first");
        } else {
            faults.push_back(fault);
            held = faults.end() - 1;
        }
        number = static_cast<std::size_t>(held - faults.begin()) + 1;
        return faults;
    });
    return number;
}

// Later faults move down: once 1 is cleared, the old 2 is number 1. For 0 or a number past the end
// the list stays as it was and the result is false.
bool Card::clear_fault(std::size_t number)
{
    bool found = false;
    segment_faults::change(current(), [&](std::vector<Fault> faults) {
        if (number >= 1 && number <= faults.size()) {
            faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(number - 1));
            found = true;
        }
        return faults;
    });
    return found;
}

void Card::clear_faults()
{
    segment_faults::change(current(), [](auto&&) { return std::vector<Fault>{}; });
}

std::vector<Fault> Card::faults() const
{
    return segment_faults::list(current());
}

}  // namespace sim
