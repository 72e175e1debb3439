// SPDX-License-Identifier: MIT
// The port bus: the recorder that the driver's tests stand on, and the
// PXB7342_CARD values it accepts.

#include "card_selection.h"
#include "host.h"
#include "pc.h"
#include "port_bus.h"
#include "recording_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(RecordingBus, KeepsEveryAccessInOrderAndAnswersReads)
{
    // The recorder takes over port_in and port_out as soon as it is constructed. The answer
    // depends on the port, so a read that passed on the wrong port would show: 0x2CF >> 4 is 0x2C,
    // and 0x123 >> 4 is 0x12.
    RecordingBus bus([](uint16_t port) { return static_cast<uint8_t>(port >> 4); });
    port_out(0x2CA, 0x0F);
    EXPECT_EQ(port_in(0x2CF), 0x2C);
    // The same write a second time must be kept as an entry of its own, since the driver's tests
    // compare whole sequences.
    port_out(0x2CA, 0x0F);
    port_out(0x2CB, 0xFF);
    EXPECT_EQ(port_in(0x123), 0x12);
    std::vector<PortAccess> expected = {{PortAccess::write, 0x2CA, 0x0F},
                                        {PortAccess::read, 0x2CF, 0x2C},
                                        {PortAccess::write, 0x2CA, 0x0F},
                                        {PortAccess::write, 0x2CB, 0xFF},
                                        {PortAccess::read, 0x123, 0x12}};
    // take() hands over the record and leaves it empty, so a test can check one step at a time.
    EXPECT_EQ(bus.take(), expected);
    EXPECT_TRUE(bus.accesses().empty());
}

TEST(RecordingBus, ReadsGiveAnEmptyBusWithoutAnAnswer)
{
    RecordingBus bus;
    EXPECT_EQ(port_in(0x2CF), 0xFF);
    // A new answer holds for later reads only. The first entry keeps the 0xFF that was given at
    // the time, and the record is not cleared.
    bus.answer_reads([](uint16_t) { return uint8_t{0x42}; });
    EXPECT_EQ(port_in(0x2CF), 0x42);
    std::vector<PortAccess> expected = {{PortAccess::read, 0x2CF, 0xFF}, {PortAccess::read, 0x2CF, 0x42}};
    EXPECT_EQ(bus.accesses(), expected);
}

// The value differs from the 0xFF of an empty bus, which tells a read by this backend from one by
// the recorder.
uint8_t constant_read(uint16_t)
{
    return 0x5A;
}

// The count stands outside the function because a backend's write gets only the port and the
// value.
int writes_seen = 0;
void counting_write(uint16_t, uint8_t)
{
    ++writes_seen;
}

TEST(RecordingBus, PutsBackTheBackendItReplaced)
{
    // The call returns the backend that was in use. It is kept so that the last line can put it
    // back for the tests that follow in this process.
    PortBackend before = host_use_port_backend({constant_read, counting_write});
    {
        // The inner block ends the recorder's life, and its destructor has to reinstate the two
        // functions above.
        RecordingBus bus;
        port_out(0x2C0, 1);
        EXPECT_EQ(port_in(0x2C0), 0xFF);
    }
    // Counting starts here, so the single write below is the only one that can make the count 1.
    writes_seen = 0;
    port_out(0x2C0, 1);
    EXPECT_EQ(port_in(0x2C0), 0x5A);
    EXPECT_EQ(writes_seen, 1);
    host_use_port_backend(before);
}

// This holds in any test order only as long as the tests above put back the backend they found.
TEST(PortBus, StartsEmptyInAUnitTest)
{
    // The test's main put the empty bus on before the host started.
    EXPECT_EQ(port_in(0x2CF), 0xFF);
}

struct SelectionCase {
    const char* value;
    CardSelection expected;
};

// GoogleTest prints a failed parameter with this operator. The quotes keep the empty value
// visible.
std::ostream& operator<<(std::ostream& out, const SelectionCase& c)
{
    return out << "\"" << c.value << "\"";
}

class GoodSelection : public testing::TestWithParam<SelectionCase> {};

// The whole selection is compared, so the parts that a value leaves out must have their defaults
// too.
TEST_P(GoodSelection, NamesItsCard)
{
    EXPECT_EQ(parse_card_selection(GetParam().value), GetParam().expected);
}

using Kind = CardSelection::Kind;
// A missing name gives "default" and a missing base 0x2C0. Bases are read as hex with 0x or 0X, or
// as decimal: 512 is 0x200. The fourth member is given for the dev values alone, 0 when no number
// follows.
INSTANTIATE_TEST_SUITE_P(CardVariable, GoodSelection,
                         testing::Values(SelectionCase{"", {Kind::sim, "default", 0x2C0}},
                                         SelectionCase{"sim", {Kind::sim, "default", 0x2C0}},
                                         SelectionCase{"sim:lab-2", {Kind::sim, "lab-2", 0x2C0}},
                                         SelectionCase{"sim:A.b_9", {Kind::sim, "A.b_9", 0x2C0}},
                                         SelectionCase{"hw", {Kind::hw, "default", 0x2C0}},
                                         SelectionCase{"hw:0x300", {Kind::hw, "default", 0x300}},
                                         SelectionCase{"hw:0X3F0", {Kind::hw, "default", 0x3F0}},
                                         SelectionCase{"hw:512", {Kind::hw, "default", 0x200}},
                                         SelectionCase{"dev", {Kind::dev, "default", 0x2C0, 0}},
                                         SelectionCase{"dev:3", {Kind::dev, "default", 0x2C0, 3}}));

class BadSelection : public testing::TestWithParam<const char*> {};

TEST_P(BadSelection, IsRefusedWithTheValueNamed)
{
    try {
        parse_card_selection(GetParam());
        // FAIL records the failure and leaves the test by returning, not by throwing, so the
        // handler below sees only what the parser throws.
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        std::string message = e.what();
        // The value must appear unchanged between its quotes. Values with bytes that are written
        // out differently have their own test below.
        EXPECT_NE(message.find(std::string("PXB7342_CARD=\"") + GetParam() + "\""), std::string::npos)
            << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The numbers lie just outside what is accepted: 0x1F0 and 0x400 are one step of 0x10 beyond 0x200
// and 0x3F0, 0x2C8 and 0x2C1 are no multiples of 0x10, and dev:4 follows dev:3. The last name has
// 49 characters.
INSTANTIATE_TEST_SUITE_P(CardVariable, BadSelection,
                         testing::Values("bogus", "simulated", "SIM", "HW", "sim:", "sim:bad/name",
                                         "sim:.hidden", "sim:-x", "sim:a b", "hw:", "hw:0x2C8", "hw:0x2C1",
                                         "hw:0x1F0", "hw:0x400", "hw:-0x300", "hw:0x300x", "hw0x300", " sim",
                                         "DEV", "dev:", "dev:4", "dev:01", "dev:-1", "dev0",
                                         "sim:0123456789012345678901234567890123456789012345678"));

}  // namespace

namespace {

// A value is named with its control bytes, quotes and backslashes written
// out, so that a refusal stays one line and sends nothing raw to a terminal.
TEST(BadSelectionWithControlBytes, IsNamedWithThemWrittenOut)
{
    using namespace std::string_view_literals;
    // A NUL too: the name is read whole, never up to its first NUL (argv,
    // the environment and the C API's string cannot hold one; Python's
    // strings can, and the package refuses them before the library).
    const std::pair<std::string_view, const char*> cases[] = {
        {"sim:a\0b"sv, "PXB7342_CARD=\"sim:a\\x00b\""},
        {"sim\0:a"sv, "PXB7342_CARD=\"sim\\x00:a\""},
        {"sim\nhw", "PXB7342_CARD=\"sim\\x0Ahw\""},
        {"\033[2Jsim", "PXB7342_CARD=\"\\x1B[2Jsim\""},
        {"hw:\"0x300\\", "PXB7342_CARD=\"hw:\\x220x300\\x5C\""},
        {"sim:a\x7F", "PXB7342_CARD=\"sim:a\\x7F\""},
    };
    for (const auto& [value, named] : cases) {
        try {
            parse_card_selection(value);
            ADD_FAILURE() << "accepted " << named;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << e.what();
        }
    }
}

}  // namespace

namespace {

// The label every program shows a card by, and the card named again by it.
TEST(CardLabel, NamesEachKindOneWayAndNamesTheSameCardAgain)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "sim:default"},    {"sim", "sim:default"},   {"sim:lab-2", "sim:lab-2"}, {"hw", "hw:0x2C0"},
        {"hw:512", "hw:0x200"}, {"hw:0x3f0", "hw:0x3F0"}, {"dev", "dev:0"},           {"dev:3", "dev:3"},
    };
    for (const auto& [value, label] : cases) {
        const CardSelection selection = parse_card_selection(value);
        EXPECT_EQ(card_label(selection), label) << value;
        EXPECT_EQ(parse_card_selection(card_label(selection)), selection) << value;
    }
}

// An error line starts with the card as its source named it.
TEST(CardOrigin, NamesTheSourceAndTheValueAsGiven)
{
    EXPECT_EQ(card_origin(parse_card_selection("hw", CardSource::environment)), "PXB7342_CARD=hw");
    EXPECT_EQ(card_origin(parse_card_selection("dev:2", CardSource::option)), "--card dev:2");
    EXPECT_EQ(card_origin(parse_card_selection("hw:0x300", CardSource::caller)), "card \"hw:0x300\"");
    // Unset, the variable names the default card.
    EXPECT_EQ(card_origin(parse_card_selection("", CardSource::environment)), "PXB7342_CARD=sim:default");
    try {
        parse_card_selection("bogus", CardSource::option);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--card \"bogus\" names no card", 0), 0u) << e.what();
    }
}

}  // namespace
