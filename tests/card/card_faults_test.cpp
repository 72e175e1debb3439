// SPDX-License-Identifier: MIT
// Faults of the simulated card as a program meets them at the bus: what its
// reads return and which of its writes take, and that clearing the faults or
// a power cycle gives the healthy card back.

#include "card_test_support.h"
#include "faults.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using card_test::ScopedCard;

struct Write {
    uint16_t port;
    uint8_t value;
};

struct Read {
    uint16_t port;
    uint8_t broken;   // what the program reads with the faults in force
    uint8_t healthy;  // what it reads once they are cleared
};

// One row of the table. The fields are applied in the order they stand: healthy writes, faults,
// switches, writes under the faults, then the reads and the codes are compared.
struct FaultCase {
    const char* name;
    std::vector<Write> before;  // written while the card is healthy
    // Each inner list is one fault, in the words that sim::parse_fault takes. They are added in
    // this order.
    std::vector<std::vector<std::string>> faults;
    // With nullopt the wiring stays as the card opened, where the inputs read back the card's own
    // outputs.
    std::optional<uint16_t> switches;  // the switches wiring with this word
    std::vector<Write> during;         // written with the faults in force
    std::vector<Read> reads;
    // A row that leaves this out still checks something: all six codes must then be 0.
    std::array<uint16_t, 6> da{};  // the codes with the faults in force
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
// without it, it would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.name;
}

// A refused text is recorded by the EXPECT, which does not stop the test; std::get then throws
// std::bad_variant_access, so no made-up fault reaches the card. The list must not be empty, since
// words[0] is read for the message.
sim::Fault fault_from(const std::vector<std::string>& words)
{
    auto parsed = sim::parse_fault(words);
    EXPECT_TRUE(std::holds_alternative<sim::Fault>(parsed)) << words[0];
    return std::get<sim::Fault>(parsed);
}

// The order of the members matters: the card is opened under the name that `scoped` has just made
// and cleared, and it is destroyed before `scoped` removes the segment.
class BrokenCard : public testing::TestWithParam<FaultCase> {
protected:
    ScopedCard scoped{"fault"};
    sim::Card card = sim::Card::open(scoped.name());

    // Brings the card into the state that the three tests start from. The order is part of each
    // case: a write in `before` must land before the fault that would swallow it, and one in
    // `during` must meet the fault.
    void break_card()
    {
        const FaultCase& c = GetParam();
        for (const Write& w : c.before)
            card.write(w.port, w.value);
        for (const auto& words : c.faults)
            card.add_fault(fault_from(words));
        if (c.switches)
            card.set_switches(*c.switches);
        for (const Write& w : c.during)
            card.write(w.port, w.value);
    }
};

TEST_P(BrokenCard, GivesTheProgramWhatTheBrokenCardWould)
{
    break_card();
    // Port 0x2CF carries input bits 0 to 7 and 0x2CE bits 8 to 15. Input bit 12 is therefore bit 4
    // of 0x2CE, and stuck at 0 it turns 0xFF into 0xEF.
    for (const Read& r : GetParam().reads)
        EXPECT_EQ(card.read(r.port), r.broken) << std::hex << "port 0x" << r.port;
    EXPECT_EQ(card.state().da, GetParam().da);
}

TEST_P(BrokenCard, IsHealthyAgainOnceItsFaultsAreCleared)
{
    break_card();
    // Faults are numbered from 1 and the later ones move up when one is cleared, so clearing
    // number 1 until it fails removes them all, however many the case added.
    while (card.clear_fault(1)) {
    }
    EXPECT_TRUE(card.faults().empty());
    // The healthy value also shows what became of the writes under the faults. With output bit 0
    // stuck at 0, the 0xFF written meanwhile is in the latch and reads back whole. With the card
    // absent, the 0x55 was lost and the earlier 0x11 comes back.
    for (const Read& r : GetParam().reads)
        EXPECT_EQ(card.read(r.port), r.healthy) << std::hex << "port 0x" << r.port;
}

TEST_P(BrokenCard, IsHealthyAgainAfterAPowerCycle)
{
    break_card();
    card.power_cycle();
    EXPECT_TRUE(card.state().faults.empty());
    // The power-on card: all outputs 0 through the loopback plug.
    card.write(0x2CD, 0x00);
    EXPECT_EQ(card.read(0x2CF), 0x00);
    EXPECT_EQ(card.read(0x2CE), 0x00);
    // High byte first, then low: 0x01 and 0x23 make 0x123 on channel 2. That is the channel one of
    // the cases kills, so this also shows that the power cycle revived it.
    card.write(0x2C4, 0x01);
    card.write(0x2C5, 0x23);
    EXPECT_EQ(card.state().da[2], 0x123);
}

// Shorted inputs read as the AND of their lines. With switches 0x0204, bits 2 and 9 are high and
// both stay so; joined to bit 15, which is low, through the common bit 9, all three read 0. Shorts
// act before stuck bits: with 0x0001 and bits 0 and 1 shorted, both fall to 0, then bit 1 stuck at
// 1 gives 0x02. For the absent card, the code 0x222 written before the fault stays, and the 0x0F
// and 0xFF written during it leave no trace.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenCard,
    testing::Values(FaultCase{"input_bit_stuck_at_1",
                              {},
                              {{"di-stuck", "3", "1"}},
                              0x0000,
                              {},
                              {{0x2CF, 0x08, 0x00}, {0x2CE, 0x00, 0x00}}},
                    FaultCase{"input_bit_stuck_at_0",
                              {},
                              {{"di-stuck", "12", "0"}},
                              0xFFFF,
                              {},
                              {{0x2CF, 0xFF, 0xFF}, {0x2CE, 0xEF, 0xFF}}},
                    FaultCase{"output_bit_stuck_at_1_seen_through_the_loopback",
                              {},
                              {{"do-stuck", "9", "1"}},
                              std::nullopt,
                              {{0x2CD, 0x00}, {0x2CC, 0x00}},
                              {{0x2CF, 0x00, 0x00}, {0x2CE, 0x02, 0x00}}},
                    FaultCase{"output_bit_stuck_at_0_seen_through_the_loopback",
                              {},
                              {{"do-stuck", "0", "0"}},
                              std::nullopt,
                              {{0x2CD, 0xFF}, {0x2CC, 0xFF}},
                              {{0x2CF, 0xFE, 0xFF}, {0x2CE, 0xFF, 0xFF}}},
                    FaultCase{"shorted_inputs_read_low_when_one_is_low",
                              {},
                              {{"di-short", "9", "2"}},
                              0x0004,
                              {},
                              {{0x2CF, 0x00, 0x04}, {0x2CE, 0x00, 0x00}}},
                    FaultCase{"shorted_inputs_read_high_when_both_are_high",
                              {},
                              {{"di-short", "2", "9"}},
                              0x0204,
                              {},
                              {{0x2CF, 0x04, 0x04}, {0x2CE, 0x02, 0x02}}},
                    FaultCase{"shorts_joined_by_a_common_bit",
                              {},
                              {{"di-short", "2", "9"}, {"di-short", "9", "15"}},
                              0x0204,
                              {},
                              {{0x2CF, 0x00, 0x04}, {0x2CE, 0x00, 0x02}}},
                    FaultCase{"stuck_input_buffer_after_a_short",
                              {},
                              {{"di-short", "0", "1"}, {"di-stuck", "1", "1"}},
                              0x0001,
                              {},
                              {{0x2CF, 0x02, 0x01}}},
                    FaultCase{"dead_channel_holds_its_code_and_takes_no_byte",
                              {{0x2C4, 0x01}, {0x2C5, 0x23}},
                              {{"da-dead", "2"}},
                              std::nullopt,
                              {{0x2C4, 0x0A}, {0x2C5, 0xBC}, {0x2C6, 0x04}, {0x2C7, 0x56}},
                              {},
                              {0, 0, 0x123, 0x456, 0, 0}},
                    FaultCase{"absent_card_reads_ff_and_takes_no_write",
                              {{0x2CD, 0x11}, {0x2CA, 0x02}, {0x2CB, 0x22}},
                              {{"absent"}},
                              std::nullopt,
                              {{0x2CD, 0x55}, {0x2CC, 0x66}, {0x2CA, 0x0F}, {0x2CB, 0xFF}},
                              {{0x2CF, 0xFF, 0x11}, {0x2CE, 0xFF, 0x00}, {0x2C0, 0xFF, 0xFF}},
                              {0, 0, 0, 0, 0, 0x222}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

class SimCardFaults : public testing::Test {
protected:
    ScopedCard scoped{"faults"};
    sim::Card card = sim::Card::open(scoped.name());
};

// A high byte waits until the low byte completes the code. The 0x07 is waiting when the channel
// dies and 0x0A must not replace it, so the later 0x77 gives 0x777 and not 0xA77.
TEST_F(SimCardFaults, ADeadChannelTakesNoHighByteEither)
{
    card.write(0x2C0, 0x07);
    card.add_fault(fault_from({"da-dead", "0"}));
    card.write(0x2C0, 0x0A);  // lost with the dead channel
    card.clear_faults();
    card.write(0x2C1, 0x77);
    EXPECT_EQ(card.state().da[0], 0x777);
}

TEST_F(SimCardFaults, StateShowsTheWordsAsTheLinesAndTheProgramsHaveThem)
{
    card.write(0x2CD, 0x0F);
    card.add_fault(fault_from({"do-stuck", "15", "1"}));
    card.add_fault(fault_from({"di-stuck", "0", "0"}));
    sim::CardState s = card.state();
    EXPECT_EQ(s.output_latch, 0x000F);
    EXPECT_EQ(s.output_word, 0x800F);
    EXPECT_EQ(s.input_word, 0x800E);
    card.add_fault(fault_from({"absent"}));
    // An absent card drives nothing, so the programs' view is all ones whatever the other two
    // faults say.
    EXPECT_EQ(card.state().input_word, 0xFFFF);
}

TEST_F(SimCardFaults, TheLogHoldsWhatTheBusCarried)
{
    card.add_fault(fault_from({"di-stuck", "7", "1"}));
    card.write(0x2CD, 0x01);
    card.read(0x2CF);
    // The read is logged with the value the program got, 0x01 with bit 7 forced on, which is 0x81,
    // and not with the value on the lines.
    EXPECT_EQ(card.log_from(1).entries,
              (std::vector<sim::LogEntry>{{1, true, 0x2CD, 0x01}, {2, false, 0x2CF, 0x81}}));
}

TEST_F(SimCardFaults, AreNumberedInTheOrderAddedAndNeverTwice)
{
    using sim::Fault;
    using sim::FaultKind;
    EXPECT_EQ(card.add_fault({FaultKind::di_stuck, 3, 1}), 1u);
    EXPECT_EQ(card.add_fault({FaultKind::da_dead, 2, 0}), 2u);
    EXPECT_EQ(card.add_fault({FaultKind::da_dead, 2, 0}), 2u);   // already in force
    EXPECT_EQ(card.add_fault({FaultKind::di_stuck, 3, 0}), 1u);  // the same bit, stuck the other way
    EXPECT_EQ(card.add_fault({FaultKind::absent, 0, 0}), 3u);
    // The fault on bit 3 kept place 1 and only its level changed, so adding the other level
    // replaces a fault and does not put two contradicting ones in force.
    EXPECT_EQ(card.faults(),
              (std::vector<Fault>{
                  {FaultKind::di_stuck, 3, 0}, {FaultKind::da_dead, 2, 0}, {FaultKind::absent, 0, 0}}));
    // Clearing number 2 moves `absent` from 3 to 2, which is why number 3 no longer exists on the
    // next line.
    EXPECT_TRUE(card.clear_fault(2));
    EXPECT_FALSE(card.clear_fault(3));
    EXPECT_EQ(card.faults(), (std::vector<Fault>{{FaultKind::di_stuck, 3, 0}, {FaultKind::absent, 0, 0}}));
}

TEST_F(SimCardFaults, HoldsAtMostTheirLimit)
{
    // Each fault takes a bit of its own; the same bit again would only replace the fault already
    // there and the list would not fill.
    for (uint8_t bit = 0; bit < sim::MAX_FAULTS; ++bit)
        card.add_fault({sim::FaultKind::di_stuck, bit, 1});
    // The refused fault must leave the full list as it was, which the size afterwards confirms.
    EXPECT_THROW(card.add_fault({sim::FaultKind::absent, 0, 0}), sim::CardError);
    EXPECT_EQ(card.faults().size(), sim::MAX_FAULTS);
}

// The fault is added through one opening and read through another: bit 4 stuck at 1 gives 0x10.
// The faults therefore belong to the card under this name, not to the sim::Card object.
TEST_F(SimCardFaults, AreSharedByEveryOpeningOfTheCard)
{
    sim::Card other = sim::Card::open(scoped.name());
    other.add_fault({sim::FaultKind::di_stuck, 4, 1});
    EXPECT_EQ(card.read(0x2CF), 0x10);
}

struct WordsCase {
    std::vector<std::string> words;
    std::optional<sim::Fault> fault;  // none: refused
};

class FaultWords : public testing::TestWithParam<WordsCase> {};

TEST_P(FaultWords, IsReadOrRefusedWithOneLine)
{
    auto parsed = sim::parse_fault(GetParam().words);
    if (GetParam().fault) {
        // The streamed text is evaluated only when the assertion fails, so std::get<std::string>
        // runs only when the variant does hold the message.
        ASSERT_TRUE(std::holds_alternative<sim::Fault>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<sim::Fault>(parsed), *GetParam().fault);
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed).find('\n'), std::string::npos);
    }
}

using K = sim::FaultKind;
// Accepted words come back in one normal form: "0xF" is bit 15, a short holds its lower bit first
// whatever the order typed (9 2 becomes 2, 9), and fields a kind does not use are 0. The refused
// rows step just over each range (bit 16, level 2, channel 6), give too few or too many words, or
// name no kind, as the empty list does.
INSTANTIATE_TEST_SUITE_P(
    Words, FaultWords,
    testing::Values(
        WordsCase{{"di-stuck", "3", "1"}, sim::Fault{K::di_stuck, 3, 1}},
        WordsCase{{"do-stuck", "0xF", "0"}, sim::Fault{K::do_stuck, 15, 0}},
        WordsCase{{"di-short", "9", "2"}, sim::Fault{K::di_short, 2, 9}},
        WordsCase{{"da-dead", "5"}, sim::Fault{K::da_dead, 5, 0}},
        WordsCase{{"absent"}, sim::Fault{K::absent, 0, 0}}, WordsCase{{}, std::nullopt},
        WordsCase{{"di-stuck", "16", "1"}, std::nullopt}, WordsCase{{"di-stuck", "3", "2"}, std::nullopt},
        WordsCase{{"di-stuck", "3"}, std::nullopt}, WordsCase{{"do-stuck", "-1", "0"}, std::nullopt},
        WordsCase{{"di-short", "4", "4"}, std::nullopt}, WordsCase{{"di-short", "4"}, std::nullopt},
        WordsCase{{"da-dead", "6"}, std::nullopt}, WordsCase{{"da-dead", "1", "2"}, std::nullopt},
        WordsCase{{"absent", "1"}, std::nullopt}, WordsCase{{"di-stuck", "x", "1"}, std::nullopt},
        WordsCase{{"bit-flip", "1"}, std::nullopt}));

}  // namespace
