// SPDX-License-Identifier: MIT
// The simulated card as the bus sees it: D/A converters, output latches,
// inputs through the loopback plug or the switches, the empty bus around
// it, its log, and its shared-memory segment.

#include "card_test_support.h"
#include "segment_check.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using card_test::ScopedCard;
using sim::LogEntry;

// One bus write. Lists of these are played in the order written, since what a low byte puts out
// depends on the high byte sent before it.
struct Write {
    uint16_t port;
    uint8_t value;
};

class SimCard : public testing::Test {
protected:
    // Must be declared before card: members are built in this order and card opens scoped.name().
    // On the way out card is destroyed first, while scoped still exists.
    ScopedCard scoped{"sim"};
    sim::Card card = sim::Card::open(scoped.name());

    void write_all(const std::vector<Write>& writes)
    {
        for (const Write& w : writes)
            card.write(w.port, w.value);
    }
};

TEST_F(SimCard, StartsInItsPowerOnState)
{
    sim::CardState s = card.state();
    EXPECT_EQ(s.base, 0x2C0);
    EXPECT_EQ(s.da, (std::array<uint16_t, 6>{}));
    EXPECT_EQ(s.output_word, 0);
    EXPECT_EQ(s.input_word, 0);
    EXPECT_EQ(s.wiring, sim::Wiring::loopback);
    EXPECT_TRUE(card.log_from(1).entries.empty());
}

// The writes go to a card fresh from power-on, and codes is what all six channels must then hold.
// Channel n takes its high byte at 0x2C0 + 2n and its low byte at the port after it, so 0x2CA and
// 0x2CB belong to channel 5.
struct DaCase {
    const char* name;
    std::vector<Write> writes;
    std::array<uint16_t, 6> codes;
};

// GoogleTest prints a parameter with this operator, so a failing case shows its name and not a
// dump of its bytes.
std::ostream& operator<<(std::ostream& out, const DaCase& c)
{
    return out << c.name;
}

class DaConverters : public SimCard, public testing::WithParamInterface<DaCase> {};

TEST_P(DaConverters, PutOutTheTwelveBitCode)
{
    write_all(GetParam().writes);
    EXPECT_EQ(card.state().da, GetParam().codes);
}

// A write to the even port only stores the high bits; the write to the odd port joins them to its
// own byte and puts out the code. For 0xFA then 0xBC the top four bits are dropped, leaving 0xA
// and 0xBC, so 0xABC. A stored high byte survives its use: 0x07, 0x01, 0x02 gives 0x701 and then
// 0x702. In the last case both high bytes are sent before either low byte; one store shared by the
// channels would give 0x200 twice instead of 0x100 and 0x200.
INSTANTIATE_TEST_SUITE_P(
    Writes, DaConverters,
    testing::Values(DaCase{"high_then_low", {{0x2CA, 0x0F}, {0x2CB, 0xFF}}, {0, 0, 0, 0, 0, 4095}},
                    DaCase{"bits_12_to_15_dropped",
                           {{0x2C0, 0x10}, {0x2C1, 0x00}, {0x2C2, 0xFA}, {0x2C3, 0xBC}},
                           {0, 0xABC, 0, 0, 0, 0}},
                    DaCase{"high_byte_alone_is_only_held",
                           {{0x2C4, 0x0A}, {0x2C5, 0xBC}, {0x2C4, 0x01}},
                           {0, 0, 0xABC, 0, 0, 0}},
                    DaCase{"low_byte_uses_the_held_high_byte",
                           {{0x2C6, 0x07}, {0x2C7, 0x01}, {0x2C7, 0x02}},
                           {0, 0, 0, 0x702, 0, 0}},
                    DaCase{"each_channel_its_own_ports",
                           {{0x2C0, 0x00},
                            {0x2C1, 0x01},
                            {0x2C2, 0x01},
                            {0x2C3, 0x02},
                            {0x2C4, 0x02},
                            {0x2C5, 0x03},
                            {0x2C6, 0x03},
                            {0x2C7, 0x04},
                            {0x2C8, 0x04},
                            {0x2C9, 0x05},
                            {0x2CA, 0x05},
                            {0x2CB, 0x06}},
                           {0x001, 0x102, 0x203, 0x304, 0x405, 0x506}},
                    DaCase{"high_bytes_held_per_channel",
                           {{0x2C0, 0x01}, {0x2C2, 0x02}, {0x2C1, 0x00}, {0x2C3, 0x00}},
                           {0x100, 0x200, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<DaCase>& info) { return std::string(info.param.name); });

TEST_F(SimCard, OutputPortsLatchTheirBytes)
{
    // 0x2CD holds the low byte of the output word and 0x2CC the high byte. Each takes effect at
    // once, with no holding as on the D/A ports, so the word is 0x0055 after the first write.
    card.write(0x2CD, 0x55);
    EXPECT_EQ(card.state().output_word, 0x0055);
    card.write(0x2CC, 0xAA);
    EXPECT_EQ(card.state().output_word, 0xAA55);
    // Neither reading an input port nor writing a D/A port may disturb the latches.
    card.read(0x2CF);
    card.write(0x2C0, 0x00);
    EXPECT_EQ(card.state().output_word, 0xAA55);
}

TEST_F(SimCard, LoopbackInputsReadTheOutputWord)
{
    card.write(0x2CD, 0x55);
    card.write(0x2CC, 0xAA);
    // The input ports follow the order of the output ports: 0x2CF gives the low byte and 0x2CE the
    // high byte, so 0xAA55 is read back as 0x55 and 0xAA.
    EXPECT_EQ(card.read(0x2CF), 0x55);
    EXPECT_EQ(card.read(0x2CE), 0xAA);
    EXPECT_EQ(card.state().input_word, 0xAA55);
}

TEST_F(SimCard, SwitchInputsReadTheWordSetFromOutside)
{
    card.write(0x2CD, 0x55);
    // Setting the switches also changes the wiring to switches, so the 0x55 in the output latch no
    // longer reaches the inputs.
    card.set_switches(0x1234);
    EXPECT_EQ(card.state().wiring, sim::Wiring::switches);
    EXPECT_EQ(card.read(0x2CF), 0x34);
    EXPECT_EQ(card.read(0x2CE), 0x12);
    EXPECT_EQ(card.state().input_word, 0x1234);

    // Changing the wiring only selects the source of the input word. The output latch still holds
    // 0x55 and the switch word still holds 0x1234, so going back and forth loses neither.
    card.set_wiring(sim::Wiring::loopback);
    EXPECT_EQ(card.read(0x2CF), 0x55);
    EXPECT_EQ(card.state().switches, 0x1234);
    card.set_wiring(sim::Wiring::switches);
    EXPECT_EQ(card.read(0x2CE), 0x12);
}

TEST_F(SimCard, WriteOnlyPortsAndPortsAroundTheCardReadAsAnEmptyBus)
{
    // These values are written first so that a port which wrongly read back its own latch would
    // show something other than 0xFF.
    card.write(0x2CA, 0x01);
    card.write(0x2CB, 0x23);
    card.write(0x2CD, 0x45);
    for (uint16_t port :
         {0x2C0, 0x2C1, 0x2CA, 0x2CB, 0x2CC, 0x2CD, 0x2BF, 0x2D0, 0x2DF, 0x000, 0x3CA, 0xFFFF})
        EXPECT_EQ(card.read(port), 0xFF) << std::hex << port;
}

TEST_F(SimCard, WritesToInputPortsAndAroundTheCardGoNowhere)
{
    // Leaves channel 5 at 0x123 and the output word at 0x0045, so that a stray write has something
    // other than zero to change.
    write_all({{0x2CA, 0x01}, {0x2CB, 0x23}, {0x2CD, 0x45}});
    sim::CardState before = card.state();
    // 0x2DA and 0x2DB lie 0x10 above the ports of channel 5. A card that ignored that address bit
    // would take them as its own and go to 4095.
    write_all({{0x2CE, 0x99},
               {0x2CF, 0x99},
               {0x2BF, 0x99},
               {0x2D0, 0x99},
               {0x2DA, 0x0F},
               {0x2DB, 0xFF},
               {0x000, 0x99},
               {0xFFFF, 0x99}});
    sim::CardState after = card.state();
    EXPECT_EQ(after.da, before.da);
    EXPECT_EQ(after.output_word, before.output_word);
    EXPECT_EQ(after.input_word, before.input_word);
}

TEST_F(SimCard, AnswersAtTheBaseAddressOfItsSwitch)
{
    // The whole block of 16 ports moves with the base. The old addresses then act as an empty bus:
    // writes are lost and reads give 0xFF.
    card.set_base(0x300);
    write_all({{0x2CA, 0x0F}, {0x2CB, 0xFF}, {0x2CD, 0x55}});
    EXPECT_EQ(card.state().da[5], 0);
    EXPECT_EQ(card.state().output_word, 0);
    EXPECT_EQ(card.read(0x2CF), 0xFF);
    write_all({{0x30A, 0x0F}, {0x30B, 0xFF}, {0x30D, 0x55}});
    EXPECT_EQ(card.state().da[5], 4095);
    EXPECT_EQ(card.read(0x30F), 0x55);
    EXPECT_EQ(card.state().base, 0x300);

    // At this base the block ends at 0x3FF, its sixteenth port, and 0x400 is already outside.
    card.set_base(0x3F0);
    card.write(0x3FD, 0x66);
    EXPECT_EQ(card.read(0x3FF), 0x66);
    EXPECT_EQ(card.read(0x400), 0xFF);
}

TEST_F(SimCard, LogsEveryAccessInOrderWithTheValueOnTheBus)
{
    card.write(0x2CA, 0x0F);
    card.write(0x2CB, 0xFF);
    card.write(0x2CD, 0x5A);
    card.read(0x2CF);
    card.read(0x2C0);         // write-only port
    card.write(0x3A0, 0x11);  // no card there
    card.read(0x3A0);
    // Reads are logged with the byte they returned: 0x5A at 0x2CF comes through the loopback, and
    // 0xFF is logged where nothing answers. Accesses to ports without a card take a sequence
    // number too.
    std::vector<LogEntry> expected = {
        {1, true, 0x2CA, 0x0F},  {2, true, 0x2CB, 0xFF}, {3, true, 0x2CD, 0x5A}, {4, false, 0x2CF, 0x5A},
        {5, false, 0x2C0, 0xFF}, {6, true, 0x3A0, 0x11}, {7, false, 0x3A0, 0xFF}};
    sim::LogSlice slice = card.log_from(1);
    EXPECT_EQ(slice.entries, expected);
    // next_seq is where a reader goes on: one past the last entry, even though that entry does not
    // exist yet.
    EXPECT_EQ(slice.next_seq, 8u);
    EXPECT_EQ(slice.skipped, 0u);

    // Sequence numbers count from 1, so entry 6 is at index 5. With seven entries, starting at 6
    // and asking for the last two give the same pair.
    EXPECT_EQ(card.log_from(6).entries, std::vector<LogEntry>(expected.begin() + 5, expected.end()));
    EXPECT_EQ(card.log_tail(2).entries, std::vector<LogEntry>(expected.begin() + 5, expected.end()));
    EXPECT_EQ(card.log_tail(100).entries, expected);
    EXPECT_TRUE(card.log_from(8).entries.empty());
}

TEST_F(SimCard, LogRingKeepsTheLatestAccesses)
{
    // 904 accesses more than the ring holds, so entries 1 to 904 are overwritten and 905 is the
    // oldest left. Its value is the low byte of 905, which is 137.
    const uint64_t total = sim::LOG_CAPACITY + 904;
    for (uint64_t n = 1; n <= total; ++n)
        card.write(0x2CD, static_cast<uint8_t>(n));
    sim::LogSlice slice = card.log_from(1);
    // Stops the test here on a wrong count, because front() and back() below need a slice that is
    // not empty.
    ASSERT_EQ(slice.entries.size(), sim::LOG_CAPACITY);
    EXPECT_EQ(slice.skipped, 904u);
    EXPECT_EQ(slice.entries.front(), (LogEntry{905, true, 0x2CD, static_cast<uint8_t>(905)}));
    EXPECT_EQ(slice.entries.back(), (LogEntry{total, true, 0x2CD, static_cast<uint8_t>(total)}));
    for (std::size_t i = 1; i < slice.entries.size(); ++i)
        ASSERT_EQ(slice.entries[i].seq, slice.entries[i - 1].seq + 1);
    EXPECT_EQ(card.log_tail(1).entries.front().seq, total);
}

TEST_F(SimCard, PowerCycleClearsEverything)
{
    // The last write leaves 0x08 held for channel 0 with no low byte after it. If the power cycle
    // kept it, the 0x34 written at the end would put out 0x834 and not 0x034.
    write_all({{0x2CA, 0x0F}, {0x2CB, 0xFF}, {0x2CD, 0x55}, {0x2CC, 0xAA}, {0x2C0, 0x08}});
    card.set_switches(0xBEEF);
    card.set_base(0x300);
    uint32_t epoch = card.log_from(1).epoch;

    card.power_cycle();
    sim::CardState s = card.state();
    EXPECT_EQ(s.base, 0x2C0);
    EXPECT_EQ(s.da, (std::array<uint16_t, 6>{}));
    EXPECT_EQ(s.output_word, 0);
    EXPECT_EQ(s.switches, 0);
    EXPECT_EQ(s.input_word, 0);
    EXPECT_EQ(s.wiring, sim::Wiring::loopback);
    sim::LogSlice slice = card.log_from(1);
    EXPECT_TRUE(slice.entries.empty());
    // Sequence numbers start over, so they cannot show a reader that the log was cleared. The
    // changed epoch does.
    EXPECT_NE(slice.epoch, epoch);

    // The held high byte went too, and the log counts from 1 again.
    card.write(0x2C1, 0x34);
    EXPECT_EQ(card.state().da[0], 0x034);
    EXPECT_EQ(card.log_from(1).entries, (std::vector<LogEntry>{{1, true, 0x2C1, 0x34}}));
}

TEST_F(SimCard, IsSharedByEveryOpeningOfItsName)
{
    sim::Card other = sim::Card::open(scoped.name());
    // The high byte goes in through one opening and the low byte through the other. They make
    // 0x800 only if the held byte is itself part of the shared state.
    card.write(0x2CA, 0x08);
    other.write(0x2CB, 0x00);
    EXPECT_EQ(other.state().da[5], 0x800);
    other.set_switches(0x0102);
    EXPECT_EQ(card.read(0x2CF), 0x02);
    // Two writes and one read. Setting the switches and asking for the state are not bus accesses
    // and leave no entry.
    EXPECT_EQ(card.log_from(1).entries.size(), 3u);
}

TEST_F(SimCard, LivesInAPrivateSegmentNamedForTheUser)
{
    EXPECT_EQ(sim::segment_name(scoped.name()),
              "/pxb7342-" + std::to_string(::geteuid()) + "-" + scoped.name());
    struct stat st {};
    // Linux shows POSIX shared memory objects as files under /dev/shm. The segment name brings its
    // own leading slash, so joining the two gives the path.
    ASSERT_EQ(::stat(("/dev/shm" + sim::segment_name(scoped.name())).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(SimCard, KeepsItsStateWhenNoOneHasItOpen)
{
    card.write(0x2CD, 0x77);
    card = sim::Card::open(scoped.name());  // the old mapping is gone
    {
        sim::Card again = sim::Card::open(scoped.name());
    }
    EXPECT_EQ(sim::Card::open(scoped.name()).state().output_word, 0x77);
}

// Four threads, each with its own opening, write while this thread reads the log. An entry put
// together from two writes would break the link between port and value.
TEST(SimCardLog, ReadersNeverSeeTornEntries)
{
    ScopedCard scoped("torn");
    sim::Card reader = sim::Card::open(scoped.name());
    constexpr int WRITERS = 4;
    constexpr int WRITES_EACH = 50000;
    std::atomic<int> running{WRITERS};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            sim::Card card = sim::Card::open(scoped.name());
            for (int n = 0; n < WRITES_EACH; ++n) {
                // Port and value tie together, so a mixed entry shows.
                auto value = static_cast<uint8_t>(n * WRITERS + w);
                // Multiplying by 0x101 repeats the byte in both halves of the port, so 0x12 goes
                // to port 0x1212. The largest, 0xFF, gives 0xFFFF and still fits 16 bits. The
                // ports need not belong to the card, as the log takes them all.
                card.write(static_cast<uint16_t>(value * 0x101), value);
            }
            --running;
        });
    }
    uint64_t checked = 0;
    uint64_t next = 1;
    while (running > 0 || next <= reader.log_tail(0).newest_seq) {
        // Seen before the read, so that an empty read after the last write
        // still ends the loop only when nothing more can come.
        bool writers_done = running == 0;
        sim::LogSlice slice = reader.log_from(next);
        for (const LogEntry& e : slice.entries) {
            ASSERT_TRUE(e.write);
            ASSERT_EQ(e.port, e.value * 0x101) << "seq " << e.seq;
            // Not an exact match, because the writers may overrun the ring between two reads and
            // entries are then skipped. What must hold is that the numbers rise and none comes
            // twice.
            ASSERT_GE(e.seq, next);
            next = e.seq + 1;
            ++checked;
        }
        if (slice.entries.empty() && writers_done)
            break;
    }
    for (auto& t : writers)
        t.join();
    EXPECT_GT(checked, 0u);
    // 200000 in all: two writers that took the same sequence number would leave the count short.
    EXPECT_EQ(reader.log_tail(0).newest_seq, uint64_t{WRITERS} * WRITES_EACH);
}

class CardName : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(CardName, IsCheckedBeforeAnySegmentIsNamed)
{
    auto [name, valid] = GetParam();
    EXPECT_EQ(sim::valid_card_name(name), valid);
    // Only the refused names are passed to open, so the valid ones leave no segment behind.
    if (!valid) {
        EXPECT_THROW(sim::Card::open(name), sim::CardError);
    }
}

// The two long names mark the limit: 48 characters pass and 49 do not. A dot or hyphen is accepted
// inside a name but not as its first character.
INSTANTIATE_TEST_SUITE_P(
    Names, CardName,
    testing::Values(std::pair{"default", true}, std::pair{"lab-2", true}, std::pair{"A.b_9", true},
                    std::pair{"x", true}, std::pair{"012345678901234567890123456789012345678901234567", true},
                    std::pair{"", false}, std::pair{".hidden", false}, std::pair{"-x", false},
                    std::pair{"a/b", false}, std::pair{"../x", false}, std::pair{"a b", false},
                    std::pair{"é", false},
                    std::pair{"0123456789012345678901234567890123456789012345678", false}));

// A segment left by something else under a card's name.
struct Damage {
    const char* name;
    // Zero stands for the size of a good segment, which lets a case get past the size check and
    // fail on its header.
    std::size_t size;                  // bytes in the segment
    // Written from offset 0; whatever follows stays zero, as ftruncate fills new space with zeros.
    std::vector<uint32_t> head_words;  // its first words: magic, version, size
    const char* problem;               // what the error says about it
};

std::ostream& operator<<(std::ostream& out, const Damage& d)
{
    return out << d.name;
}

class DamagedSegment : public testing::TestWithParam<Damage> {
protected:
    ScopedCard scoped{"damaged"};

    // The size of a good segment, from a card made and removed.
    static std::size_t good_size()
    {
        ScopedCard probe("size");
        // The temporary is closed at the end of this statement, but the segment stays until probe
        // goes out of scope, so its size can still be read.
        sim::Card::open(probe.name());
        struct stat st {};
        ::stat(("/dev/shm" + sim::segment_name(probe.name())).c_str(), &st);
        return static_cast<std::size_t>(st.st_size);
    }

    void make_segment(const Damage& d)
    {
        std::size_t size = d.size ? d.size : good_size();
        // O_EXCL makes this fail if the name is already taken, so the damage is laid into a new
        // segment and not over an existing one.
        int fd = ::shm_open(sim::segment_name(scoped.name()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        if (!d.head_words.empty()) {
            ASSERT_EQ(::pwrite(fd, d.head_words.data(), d.head_words.size() * 4, 0),
                      static_cast<ssize_t>(d.head_words.size() * 4));
        }
        ::close(fd);
    }
};

constexpr uint32_t MAGIC = 0x37425850;  // "PXB7"

TEST_P(DamagedSegment, GivesOneLineThatNamesTheReset)
{
    make_segment(GetParam());
    try {
        sim::Card::open(scoped.name());
        FAIL() << "a damaged segment was opened";
    } catch (const sim::CardError& e) {
        std::string message = e.what();
        // The card's name has to be in the command, so that it can be copied as it stands and
        // resets this card and no other.
        EXPECT_NE(message.find("'pxbsim --card " + scoped.name() + " reset'"), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().problem), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST_P(DamagedSegment, IsMadeAnewByReset)
{
    make_segment(GetParam());
    // Unlike open, reset must accept whatever is there. Opening the name again below shows that
    // the new card is in the shared segment and not just in this object.
    sim::Card card = sim::Card::reset(scoped.name());
    card.write(0x2CD, 0x12);
    EXPECT_EQ(sim::Card::open(scoped.name()).state().output_word, 0x12);
    EXPECT_EQ(sim::Card::open(scoped.name()).state().base, 0x2C0);
}

// The messages also fix the order of the checks. too_large has the right magic but version 1, and
// the error speaks of its size; wrong_magic has version 1 as well, and the error speaks of the
// magic. So size comes first, then magic, then version.
INSTANTIATE_TEST_SUITE_P(
    Segments, DamagedSegment,
    testing::Values(
        Damage{"one_byte", 1, {}, "has 1 bytes"}, Damage{"too_small", 12, {MAGIC, 1, 12}, "has 12 bytes"},
        Damage{"too_large", 1 << 20, {MAGIC, 1}, "has 1048576 bytes"},
        Damage{"wrong_magic", 0, {0xDEADBEEF, 1}, "is not a PXB-7342 card segment"},
        Damage{"wrong_version", 0, {MAGIC, 99}, "has layout version 99"},
        Damage{"segment_of_the_kit_before_faults", 0, {MAGIC, 1}, "has layout version 1, this kit uses 5"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Reads a card's segment as plain bytes. A failed open or a short read gives an empty vector,
// which callers must check for before using it.
std::vector<std::byte> file_bytes(const std::string& card)
{
    std::string path = "/dev/shm" + sim::segment_name(card);
    std::vector<std::byte> bytes;
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        bytes.clear();
    ::close(fd);
    return bytes;
}

TEST(SegmentBytes, AreCheckedByTheirHeaderAlone)
{
    ScopedCard scoped("bytes");
    sim::Card::open(scoped.name());
    std::vector<std::byte> good = file_bytes(scoped.name());
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(sim::segment_problem(good), "");

    // Changes one 32-bit header word in a fresh copy of the good bytes, so each check below sees a
    // single fault.
    auto with_word = [&](std::size_t index, uint32_t word) {
        std::vector<std::byte> bytes = good;
        std::memcpy(bytes.data() + index * 4, &word, 4);
        return sim::segment_problem(bytes);
    };
    EXPECT_EQ(with_word(0, 0x12345678), "is not a PXB-7342 card segment");
    EXPECT_EQ(with_word(1, 1), "has layout version 1, this kit uses 5");
    EXPECT_EQ(with_word(2, 12), "has a layout of another size");
    EXPECT_EQ(with_word(3, 4095), "has a layout of another size");
    std::vector<std::byte> short_one(good.begin(), good.begin() + 100);
    EXPECT_EQ(sim::segment_problem(short_one), "has 100 bytes, not " + std::to_string(good.size()));
    // With no bytes at all the size must be refused before any header word is read.
    EXPECT_EQ(sim::segment_problem({}), "has 0 bytes, not " + std::to_string(good.size()));
}

TEST(SegmentBytes, AnyValuesPastTheHeaderAreBorneByTheCard)
{
    ScopedCard scoped("noise");
    sim::Card::open(scoped.name());
    std::vector<std::byte> bytes = file_bytes(scoped.name());
    ASSERT_FALSE(bytes.empty());
    // A fixed seed gives the same noise on each run, so a failing round can be repeated.
    std::mt19937 random(42);
    // Rounds 0, 3, 6 and so on are all ones, rounds 1, 4, 7 are noise, and the others are zeros.
    // The first 16 bytes keep the good header, without which open would refuse the segment.
    for (int round = 0; round < 20; ++round) {
        // Everything after the 16 header bytes: noise, or a value that
        // stands out (all ones, all zeros).
        for (std::size_t n = 16; n < bytes.size(); ++n)
            bytes[n] = static_cast<std::byte>(round % 3 == 0 ? 0xFF : round % 3 == 1 ? random() : 0);
        int fd = ::shm_open(sim::segment_name(scoped.name()).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);

        sim::Card card = sim::Card::open(scoped.name());
        sim::CardState s = card.state();
        // Stored codes may be anything up to the full width of their field, but what state()
        // reports must stay within 12 bits.
        for (uint16_t code : s.da)
            EXPECT_LE(code, 4095);
        for (const sim::Fault& f : s.faults)
            EXPECT_TRUE(sim::valid_fault(f));
        EXPECT_LE(s.faults.size(), sim::MAX_FAULTS);
        // The base may be noise too, so no particular value is expected from these reads, only
        // that they come back.
        for (uint16_t port = 0x2C0; port < 0x2D0; ++port)
            card.read(port);
        card.write(0x2CA, 0x0F);
        card.write(0x2CB, 0xFF);
        sim::LogSlice slice = card.log_from(1);
        EXPECT_LE(slice.entries.size(), sim::LOG_CAPACITY);
        card.log_tail(10);
        card.add_fault({sim::FaultKind::absent, 0, 0});
        card.clear_faults();
        card.power_cycle();
        // Whatever was in the segment, a power cycle must bring back exactly the default
        // CardState, faults included.
        EXPECT_EQ(card.state(), sim::CardState{});
    }
}

TEST(SimCardReset, OfTheDefaultCardNamesPlainReset)
{
    // The default card needs no --card option, so its command is the short form.
    EXPECT_EQ(sim::reset_command("default"), "pxbsim reset");
    EXPECT_EQ(sim::reset_command("lab"), "pxbsim --card lab reset");
}

}  // namespace
