// SPDX-License-Identifier: MIT
// The self-test's core over a fake card behind the port bus: a loopback plug
// with the faults a broken card has, built here from the register map, and
// the diagnosis the core gives for each.
#include "host.h"
#include "loopback_check.h"
#include "port_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// The fake decodes ports by their offset from here: 0-11 are the D/A channels, a high and a low
// byte each, 12 and 13 the output word, 14 and 15 the input word, high byte first in each pair.
constexpr uint16_t BASE = 0x2C0;

// The plug is modelled by deriving the inputs from the outputs at every read, with the faults
// applied on the way. The default values make a healthy card.
struct FakeCard {
    bool absent = false;
    uint16_t stuck_0 = 0;  // input bits that always read 0
    uint16_t stuck_1 = 0;
    std::vector<std::pair<int, int>> and_shorts;
    std::vector<std::pair<int, int>> or_shorts;
    uint16_t inverted = 0;       // a fault of no named kind
    int fault_only_in_run = -1;  // the stuck bits act in this run only (0 first)
    // Counts byte writes to the two output ports, so one output word adds 2.
    int output_writes = 0;
    uint16_t outputs = 0;
    // The high byte of each channel waits here until the low byte completes the code.
    std::array<uint8_t, 6> da_high{};
    std::array<std::vector<uint16_t>, 6> da_codes;

    uint16_t inputs() const
    {
        uint16_t word = outputs;
        // Shorted bits both read 1 only when both are driven: with the pair 2 and 9, the output
        // 0x0004 reads back as 0x0000 and 0x0204 is unchanged.
        for (auto [a, b] : and_shorts) {
            bool both = (word >> a & 1) && (word >> b & 1);
            word = static_cast<uint16_t>(both ? word | (1 << a | 1 << b) : word & ~(1 << a | 1 << b));
        }
        // Here one driven bit pulls the other up: with the pair 4 and 5, the output 0x0010 reads
        // back as 0x0030.
        for (auto [a, b] : or_shorts) {
            bool either = (word >> a & 1) || (word >> b & 1);
            word = static_cast<uint16_t>(either ? word | (1 << a | 1 << b) : word & ~(1 << a | 1 << b));
        }
        // A negative fault_only_in_run keeps the stuck bits in force all the time.
        bool stuck_now = fault_only_in_run < 0 || output_writes / (2 * LOOPBACK_SAMPLES) == fault_only_in_run;
        // Inversion comes before the stuck bits, so a bit that is both inverted and stuck still
        // reads its stuck level.
        word = static_cast<uint16_t>(word ^ inverted);
        if (stuck_now)
            word = static_cast<uint16_t>((word | stuck_1) & ~stuck_0);
        return word;
    }
};

// The port functions receive only a port and a value, so they find the card through this pointer.
// It is not owned, and it is set only while an OnFakeCard exists.
FakeCard* card = nullptr;
// The core's clock: each port access takes a microsecond, an answer to a
// question that holds slow_question slow_answer_us more.
uint32_t fake_clock_us = 0;
// A part of the question's text; empty means that no answer is slow.
std::string slow_question;
uint32_t slow_answer_us = 0;

// The clock advances even for an absent card or a port that is not an input; both read 0xFF, as an
// empty bus does.
uint8_t fake_read(uint16_t port)
{
    ++fake_clock_us;
    if (card->absent)
        return 0xFF;
    if (port == BASE + 15)
        return static_cast<uint8_t>(card->inputs() & 0xFF);
    if (port == BASE + 14)
        return static_cast<uint8_t>(card->inputs() >> 8);
    return 0xFF;
}

// Writes outside the D/A and output ports cost time but change nothing.
void fake_write(uint16_t port, uint8_t value)
{
    ++fake_clock_us;
    if (card->absent || port < BASE || port > BASE + 13)
        return;
    int offset = port - BASE;
    if (offset >= 12)
        ++card->output_writes;
    // Each write replaces one half of the output word: 0xAB at offset 12 turns 0x1234 into 0xAB34.
    // For a D/A channel only the low byte records a code: 0x0F at offset 4 and then 0xFF at offset
    // 5 add 4095 to channel 2.
    if (offset == 13)
        card->outputs = static_cast<uint16_t>((card->outputs & 0xFF00) | value);
    else if (offset == 12)
        card->outputs = static_cast<uint16_t>((card->outputs & 0x00FF) | value << 8);
    else if (offset % 2 == 0)
        card->da_high[offset / 2] = value;
    else
        card->da_codes[offset / 2].push_back(static_cast<uint16_t>(card->da_high[offset / 2] << 8 | value));
}

// Puts the fake card behind the port bus for one scope and restores the previous backend at its
// end, even when an ASSERT leaves the test early. The card must outlive this object, so tests
// declare it first.
class OnFakeCard {
public:
    explicit OnFakeCard(FakeCard& fake) : previous_(host_use_port_backend({fake_read, fake_write}))
    {
        card = &fake;
    }
    ~OnFakeCard()
    {
        host_use_port_backend(previous_);
        card = nullptr;
    }

private:
    PortBackend previous_;
};

// Taken from the front, one for each question. Like the lists below, it keeps its contents between
// tests, so a test that depends on them sets or clears them first.
std::deque<int> answers;  // the technician's keys for --da: 1 y, 0 n
std::vector<std::string> questions;
// Each D/A code at the moment a text went out, and at each key read.
std::vector<std::array<uint16_t, 6>> codes_when_said;
std::vector<std::array<uint16_t, 6>> codes_when_asked;

// The last complete code of each channel; one never written counts as 0. It reads through the card
// pointer, so a card must be installed.
std::array<uint16_t, 6> current_codes()
{
    std::array<uint16_t, 6> codes{};
    for (int ch = 0; ch < 6; ++ch)
        codes[ch] = card->da_codes[ch].empty() ? 0 : card->da_codes[ch].back();
    return codes;
}

}  // namespace

// The core never sees a stop request here, so a stopped run in these tests comes from an
// unanswered question.
bool loopback_stop_requested(void)
{
    return false;
}

// Only texts with a question mark are kept, but the D/A codes are noted for every text.
void loopback_say(const char* text)
{
    if (std::string(text).find('?') != std::string::npos)
        questions.push_back(text);
    codes_when_said.push_back(current_codes());
}

// Time stands still between port accesses and slow answers, which lets the tests expect exact
// durations.
uint32_t loopback_clock_us(void)
{
    return fake_clock_us;
}

// The codes are noted before anything else, as they stand while the technician reads the meter.
// With no answer left it returns -1, which the core takes as unanswered.
int loopback_read_yes_no(void)
{
    codes_when_asked.push_back(current_codes());
    // An empty string is found in every text, so without the first check each answer would be
    // slow.
    if (!slow_question.empty() && !questions.empty() &&
        questions.back().find(slow_question) != std::string::npos)
        fake_clock_us += slow_answer_us;
    if (answers.empty())
        return -1;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

namespace {

// Expected verdicts: bit -> status name and, for a short, its partners.
struct Verdict {
    const char* status;
    uint16_t with = 0;
};

// A card with its faults and the verdicts expected for it; an empty map means that the card
// passes.
struct FaultCase {
    const char* name;
    FakeCard card;
    std::map<int, Verdict> failing;  // every other bit passes
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// Starts from a healthy card and lets the function set the faults, so that each table row shows
// only what is broken.
FakeCard with(void (*set)(FakeCard&))
{
    FakeCard fake;
    set(fake);
    return fake;
}

const FaultCase FAULT_CASES[] = {
    {"Healthy", {}, {}},
    {"StuckAt0",
     with([](FakeCard& c) { c.stuck_0 = 1 << 0 | 1 << 7 | 1 << 15; }),
     {{0, {"stuck-0"}}, {7, {"stuck-0"}}, {15, {"stuck-0"}}}},
    {"StuckAt1",
     with([](FakeCard& c) { c.stuck_1 = 1 << 3 | 1 << 8; }),
     {{3, {"stuck-1"}}, {8, {"stuck-1"}}}},
    {"WiredAndShort",
     with([](FakeCard& c) {
         // Each bit of the pair must name the other as a mask: bit 2 reports 0x0200 and bit 9
         // reports 0x0004.
         c.and_shorts = {{2, 9}};
     }),
     {{2, {"short", 1 << 9}}, {9, {"short", 1 << 2}}}},
    {"WiredOrShortOfNeighbours",
     with([](FakeCard& c) {
         c.or_shorts = {{4, 5}};
     }),
     {{4, {"short", 1 << 5}}, {5, {"short", 1 << 4}}}},
    {"ShortAcrossThePortsAndAStuckBit",
     with([](FakeCard& c) {
         // Bits 0 and 15 are read through different input ports, so this short shows only when
         // both bytes are judged as one word.
         c.and_shorts = {{0, 15}};
         c.stuck_1 = 1 << 6;
     }),
     {{0, {"short", 1 << 15}}, {15, {"short", 1 << 0}}, {6, {"stuck-1"}}}},
    {"InvertedBitIsNoKnownKind", with([](FakeCard& c) { c.inverted = 1 << 11; }), {{11, {"faulty"}}}},
};

class Diagnosis : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Diagnosis, NamesEachFaultyBitExactlyAndPassesTheOthers)
{
    // A copy, because the parameter is constant and the run changes the outputs and counters of
    // the card.
    FakeCard fake = GetParam().card;
    OnFakeCard on(fake);
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 1, false, &report), LOOPBACK_DONE);

    EXPECT_EQ(report.result, GetParam().failing.empty() ? RESULT_PASS : RESULT_FAIL);
    for (int bit = 0; bit < LOOPBACK_BITS; ++bit) {
        // A bit missing from the map must pass and have no partners, so a fault blamed on a
        // neighbour fails the test as well.
        auto found = GetParam().failing.find(bit);
        Verdict expected = found == GetParam().failing.end() ? Verdict{"pass"} : found->second;
        EXPECT_STREQ(bit_status_name(report.bits[bit].status), expected.status) << "bit " << bit;
        EXPECT_EQ(report.bits[bit].shorted_with, expected.with) << "bit " << bit;
    }
    EXPECT_EQ(loopback_exit_status(&report), GetParam().failing.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, Diagnosis, ::testing::ValuesIn(FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Diagnosis, EveryReadGivingFFIsNoCard)
{
    FakeCard fake;
    fake.absent = true;
    OnFakeCard on(fake);
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 3, false, &report), LOOPBACK_DONE);
    EXPECT_EQ(report.result, RESULT_NO_CARD);
    EXPECT_EQ(loopback_exit_status(&report), 1);
    for (int bit = 0; bit < LOOPBACK_BITS; ++bit)
        EXPECT_EQ(report.bits[bit].status, BIT_UNTESTED) << "bit " << bit;
}

TEST(Diagnosis, AllInputsStuckAt1OnOnePortIsACardWithFaultsNotAnAbsentOne)
{
    FakeCard fake;
    // The high input port then reads 0xFF throughout, just as on an absent card, but the low port
    // still follows the outputs. Bits 8 and 7 are checked below as the neighbours across that
    // border.
    fake.stuck_1 = 0xFF00;
    OnFakeCard on(fake);
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 1, false, &report), LOOPBACK_DONE);
    EXPECT_EQ(report.result, RESULT_FAIL);
    EXPECT_EQ(report.bits[8].status, BIT_STUCK_1);
    EXPECT_EQ(report.bits[7].status, BIT_PASS);
}

TEST(DaChannels, WrittenZeroMidAndFullScaleAndLeftAtZeroWithoutAQuestion)
{
    FakeCard fake;
    OnFakeCard on(fake);
    questions.clear();
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 1, false, &report), LOOPBACK_DONE);
    EXPECT_EQ(report.da, DA_NOT_CHECKED);
    EXPECT_TRUE(questions.empty());
    for (int ch = 0; ch < 6; ++ch) {
        // The check must be fatal, since back() on an empty list is undefined.
        ASSERT_FALSE(fake.da_codes[ch].empty());
        std::vector<uint16_t> codes(fake.da_codes[ch]);
        EXPECT_EQ(codes.back(), 0) << "channel " << ch;
        // The number of zeros written in between is left open; what remains must be the two other
        // codes, once each and in this order.
        codes.erase(std::remove(codes.begin(), codes.end(), 0), codes.end());
        EXPECT_EQ(codes, (std::vector<uint16_t>{2048, 4095})) << "channel " << ch;
    }
    EXPECT_EQ(fake.outputs, 0);
}

TEST(DaChannels, OneMeterReadingDeniedFailsItsChannelAndTheCard)
{
    FakeCard fake;
    OnFakeCard on(fake);
    questions.clear();
    codes_when_said.clear();
    codes_when_asked.clear();
    answers.assign(18, 1);
    // Questions run through three codes for each channel, so channel 2 with the third code has
    // index 2 * 3 + 2 = 8, the same index as in questions below.
    answers[2 * 3 + 2] = 0;  // CH.02 at 4095
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 1, true, &report), LOOPBACK_DONE);
    ASSERT_EQ(questions.size(), 18u);
    EXPECT_NE(questions[8].find("CH.02 at code 4095"), std::string::npos) << questions[8];
    EXPECT_NE(questions[8].find("5.000 V"), std::string::npos) << questions[8];
    EXPECT_EQ(report.da, DA_FAILED);
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_EQ(report.da_channels[ch], ch == 2 ? DA_FAILED : DA_CONFIRMED) << "channel " << ch;
    EXPECT_EQ(report.result, RESULT_FAIL);
    // The meter is read with the code asked about on its channel alone; every
    // text goes out with all channels at 0.
    ASSERT_EQ(codes_when_asked.size(), 18u);
    // Question 8, for example, gives 8 / 3 = 2 and 8 % 3 = 2: channel 2 at 4095 and the five
    // others at 0.
    for (std::size_t q = 0; q < 18; ++q) {
        std::array<uint16_t, 6> expected{};
        expected[q / 3] = std::array<uint16_t, 3>{0, 2048, 4095}[q % 3];
        EXPECT_EQ(codes_when_asked[q], expected) << questions[q];
    }
    for (const auto& codes : codes_when_said)
        EXPECT_EQ(codes, (std::array<uint16_t, 6>{})) << "a text with a channel not at 0";
}

TEST(DaChannels, AnUnansweredQuestionStopsTheTestWithTheCardAtZero)
{
    FakeCard fake;
    OnFakeCard on(fake);
    // Three answers serve channel 0 and the fourth serves channel 1 at code 0, so the fifth
    // question finds the queue empty.
    answers.assign(4, 1);  // CH.01 at 2048 goes unanswered
    LoopbackReport report{};
    EXPECT_EQ(run_loopback_test(BASE, 1, true, &report), LOOPBACK_STOPPED);
    EXPECT_EQ(fake.da_codes[1].back(), 0);
    EXPECT_EQ(fake.outputs, 0);
}

TEST(Times, EachPatternAndChannelTakesItsPortAccessesAndAnswers)
{
    FakeCard fake;
    OnFakeCard on(fake);
    // This is 256 microseconds before the 32-bit clock passes zero. The five runs of 36 words make
    // 720 port accesses, so the wrap falls within them, and the times come out right only if
    // differences are taken in unsigned arithmetic.
    fake_clock_us = 0xFFFFFF00;  // the clock wraps during the test
    questions.clear();
    answers.assign(18, 1);
    slow_question = "CH.03";
    // One second for each of the three questions on CH.03, which adds 3,000,000 to that channel's
    // time and nothing to the others.
    slow_answer_us = 1'000'000;
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 5, true, &report), LOOPBACK_DONE);
    slow_question.clear();
    // Five runs; a word written and read back is two writes and two reads.
    const uint64_t patterns[LOOPBACK_PATTERNS] = {5 * 4, 5 * 4, 5 * 16 * 4, 5 * 16 * 4, 5 * 4, 5 * 4};
    // The third and fourth patterns have 16 words each, so over five runs they take 5 * 16 * 4 =
    // 320 microseconds; the single-word patterns take 20.
    for (int p = 0; p < LOOPBACK_PATTERNS; ++p)
        EXPECT_EQ(report.pattern_us[p], patterns[p]) << LOOPBACK_PATTERN_NAMES[p];
    // Three codes, each set to 0 again after its answer, and 0 at the end:
    // seven codes of two writes each.
    for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch)
        EXPECT_EQ(report.da_us[ch], 14u + (ch == 3 ? 3'000'000u : 0u)) << "channel " << ch;
}

// One bad run is enough: the card and bit 3 keep their failed verdict although other runs pass,
// and the counters tell how many runs failed.
TEST(Repeat, AFaultInOneRunOfFiveFailsTheCardAndSaysInHowManyRuns)
{
    FakeCard fake;
    fake.stuck_1 = 1 << 3;
    fake.fault_only_in_run = 2;
    OnFakeCard on(fake);
    LoopbackReport report{};
    ASSERT_EQ(run_loopback_test(BASE, 5, false, &report), LOOPBACK_DONE);
    EXPECT_EQ(report.result, RESULT_FAIL);
    EXPECT_EQ(report.runs, 5u);
    EXPECT_EQ(report.failed_runs, 1u);
    EXPECT_EQ(report.bits[3].status, BIT_STUCK_1);
    EXPECT_EQ(report.bits[3].failed_runs, 1u);
    EXPECT_EQ(report.bits[4].status, BIT_PASS);
}

}  // namespace
