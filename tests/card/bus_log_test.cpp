// SPDX-License-Identifier: MIT
// The bus log ring on a segment in ordinary memory, with accesses claimed and
// stored in the orders that processes sharing a card can produce.
#include <gtest/gtest.h>

#include <memory>

#include "bus_log.h"

namespace {

using sim::LOG_CAPACITY;
namespace bus_log = sim::bus_log;

std::unique_ptr<sim::Segment> empty_segment()
{
    return std::make_unique<sim::Segment>();  // value-initialised: all zero
}

TEST(BusLog, AClaimedButUnstoredAccessHoldsReadersBackUntilItIsStored)
{
    auto segment = empty_segment();
    uint64_t late = bus_log::claim(*segment);  // seq 1
    for (int i = 0; i < 10; ++i)
        bus_log::append(*segment, true, 0x2C0, static_cast<uint8_t>(i));

    sim::LogSlice before = bus_log::read_from(*segment, 1);
    EXPECT_TRUE(before.entries.empty());
    EXPECT_EQ(before.next_seq, 1u);

    bus_log::store(*segment, late, false, 0x2CF, 0xA5);
    sim::LogSlice after = bus_log::read_from(*segment, 1);
    ASSERT_EQ(after.entries.size(), 11u);
    EXPECT_EQ(after.entries[0], (sim::LogEntry{1, false, 0x2CF, 0xA5}));
    EXPECT_EQ(after.entries[10], (sim::LogEntry{11, true, 0x2C0, 9}));
    EXPECT_EQ(after.next_seq, 12u);
}

TEST(BusLog, AnAccessStoredAfterTheRingWentPastItLeavesTheNewerEntry)
{
    auto segment = empty_segment();
    uint64_t late = bus_log::claim(*segment);  // seq 1, slot 0
    for (size_t i = 0; i < LOG_CAPACITY; ++i)  // seqs 2 to 4097; 4097 takes slot 0
        bus_log::append(*segment, true, 0x2CD, static_cast<uint8_t>(i));
    bus_log::store(*segment, late, false, 0x2CF, 0xA5);

    sim::LogSlice slice = bus_log::read_from(*segment, 1);
    EXPECT_EQ(slice.skipped, 1u);  // seq 1 is gone
    ASSERT_EQ(slice.entries.size(), LOG_CAPACITY);
    EXPECT_EQ(slice.entries.front().seq, 2u);
    EXPECT_EQ(slice.entries.back(),
              (sim::LogEntry{LOG_CAPACITY + 1, true, 0x2CD, static_cast<uint8_t>(LOG_CAPACITY - 1)}));
    EXPECT_EQ(slice.next_seq, LOG_CAPACITY + 2);
}

}  // namespace
