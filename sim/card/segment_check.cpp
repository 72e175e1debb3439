// SPDX-License-Identifier: MIT
#include "segment_check.h"

#include "card_segment.h"

#include <cstdint>
#include <cstring>

namespace sim {

namespace {

// Says in words why some bytes cannot be used as a card segment, or gives an empty string when
// they can. The size is checked first, so the later reads of header words by offset stay inside
// the span.
uint32_t word_at(std::span<const std::byte> bytes, std::size_t offset)
{
    uint32_t word = 0;
    // memcpy reads the word whatever its alignment and whatever the bytes hold.
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

}  // namespace

std::string segment_size_problem(std::size_t size)
{
    if (size != sizeof(Segment))
        return "has " + std::to_string(size) + " bytes, not " + std::to_string(sizeof(Segment));
    return "";
}

std::string segment_problem(std::span<const std::byte> bytes)
{
    if (std::string problem = segment_size_problem(bytes.size()); !problem.empty())
        return problem;
    if (word_at(bytes, offsetof(Segment, magic)) != SEGMENT_MAGIC)
        return "is not a PXB-7342 card segment";
    // Compared after the magic, since in a foreign file this word would not be a version at all.
    uint32_t version = word_at(bytes, offsetof(Segment, version));
    if (version != SEGMENT_VERSION)
        return "has layout version " + std::to_string(version) + ", this kit uses " +
               std::to_string(SEGMENT_VERSION);
    if (word_at(bytes, offsetof(Segment, size)) != sizeof(Segment) ||
        word_at(bytes, offsetof(Segment, log_capacity)) != LOG_CAPACITY)
        return "has a layout of another size";
    return "";
}

}  // namespace sim
