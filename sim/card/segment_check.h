// SPDX-License-Identifier: MIT
// Whether some bytes hold a card segment of this kit's layout: the check a
// segment found under a card's name passes before anything uses it. Every
// field past the header may hold any value; the card copes with each.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace sim {

// "" for a usable segment, else what is wrong, fit for "... segment X <what>":
// "has 12 bytes, not N", "is not a PXB-7342 card segment", "has layout
// version 1, this kit uses 2", "has a layout of another size".
std::string segment_problem(std::span<const std::byte> bytes);

// The first of those checks alone, for a segment file not yet mapped: ""
// for a file of the layout's size, else "has 12 bytes, not N".
std::string segment_size_problem(std::size_t size);

}  // namespace sim
