// SPDX-License-Identifier: MIT
// A card segment removed, made anew or truncated under a running pxbutil or
// panel: the program ends with one line that names pxbsim reset and the
// terminal given back; never a bus error.
#include <gtest/gtest.h>

#include "harness.h"
#include "panel_support.h"
#include "sim_card.h"

#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using pxb::e2e::ExitStatus;
using pxb::e2e::Options;
using pxb::e2e::Terminal;
using pxb::panel_e2e::open_function_testing;
using pxb::panel_e2e::terminal_given_back;

namespace {

// A card segment under a name of its own for one test. Anything left under that name is removed
// before the new card is made, and the destructor removes whatever the test leaves there. The
// segment must outlast the object that open returns, as the programs under test find it by name.
struct TestCard {
    std::string name = pxb::e2e::unique_card_name("pulled");
    TestCard()
    {
        sim::Card::remove(name);
        sim::Card::open(name);
    }
    ~TestCard() { sim::Card::remove(name); }
    // No slash is added here, so segment_name has to supply the leading one. On Linux, POSIX
    // shared memory appears as files in /dev/shm, which lets the tests truncate a card by path.
    std::string path() const { return "/dev/shm" + sim::segment_name(name); }
};

Options on_card(const std::string& card, std::vector<std::string> args = {})
{
    Options o;
    o.card = card;
    o.args = std::move(args);
    o.rows = 25;
    return o;
}

// The one line a program ends with, naming the card and its repair.
::testing::AssertionResult one_line_naming_reset(const std::string& err, const std::string& program,
                                                 const std::string& card, const std::string& what)
{
    // rfind at position 0 tests for a prefix. The newline check demands that the first newline is
    // also the last character, so a second line fails, as does a missing line end.
    std::string start = program + ": simulated card \"" + card + "\"";
    if (err.rfind(start, 0) != 0 || err.find(what) == std::string::npos ||
        err.find("run 'pxbsim --card " + card + " reset'") == std::string::npos ||
        err.find('\n') != err.size() - 1)
        return ::testing::AssertionFailure() << "standard error: " << err;
    return ::testing::AssertionSuccess();
}

// Removed is removed: a card made under the name at once is another card,
// and the program does not go on with it as if nothing had happened.
TEST(CardPulled, PxbutilEndsWhenItsCardIsRemovedAndMadeAnewAtOnce)
{
    TestCard card;
    Terminal util(PXBUTIL, on_card(card.name));
    ASSERT_TRUE(open_function_testing(util)) << util.screen().dump();
    ASSERT_TRUE(util.wait_for_text_at(4, 5, "0"));
    ASSERT_TRUE(sim::Card::remove(card.name));
    sim::Card::open(card.name).set_switches(0x0001);
    EXPECT_EQ(util.wait_exit(), ExitStatus::code(2));
    EXPECT_TRUE(one_line_naming_reset(util.stderr_bytes(), "pxbutil", card.name, "was removed while in use"));
    EXPECT_TRUE(terminal_given_back(util)) << util.screen().dump();
}

TEST(CardPulled, PxbutilEndsWithALineWhenItsCardIsRemoved)
{
    TestCard card;
    Terminal util(PXBUTIL, on_card(card.name));
    ASSERT_TRUE(open_function_testing(util)) << util.screen().dump();
    ASSERT_TRUE(sim::Card::remove(card.name));
    // Waiting for the exit comes first, so that standard error and the screen are checked in their
    // final state.
    EXPECT_EQ(util.wait_exit(), ExitStatus::code(2));
    EXPECT_TRUE(one_line_naming_reset(util.stderr_bytes(), "pxbutil", card.name, "was removed while in use"));
    EXPECT_TRUE(terminal_given_back(util)) << util.screen().dump();
}

// Needs the host's bus-error handler to offer the fault to the card first.
TEST(CardPulled, PxbutilEndsWithALineWhenItsCardIsTruncated)
{
    // Touching a mapped page that lies wholly past the end of its file raises a bus error on
    // Linux. Size 0 leaves no page behind the mapping, while 4096 keeps the first 4 KiB, so only
    // accesses beyond it fault.
    for (off_t size : {off_t{0}, off_t{4096}}) {
        TestCard card;
        Terminal util(PXBUTIL, on_card(card.name));
        ASSERT_TRUE(open_function_testing(util)) << util.screen().dump();
        ASSERT_EQ(truncate(card.path().c_str(), size), 0);
        EXPECT_EQ(util.wait_exit(), ExitStatus::code(2)) << size;
        EXPECT_TRUE(
            one_line_naming_reset(util.stderr_bytes(), "pxbutil", card.name,
                                  "is damaged (" + card.path() + " has " + std::to_string(size) + " bytes"));
        EXPECT_TRUE(terminal_given_back(util)) << util.screen().dump();
    }
}

TEST(CardPulled, PanelEndsWithALineWhenItsCardIsRemovedOrTruncated)
{
    for (bool truncated : {false, true}) {
        TestCard card;
        Options o = on_card(card.name, {"panel"});
        o.rows = 24;
        Terminal panel(PXBSIM, o);
        // The panel must be up and using the card before it is pulled, or this would test a failed
        // start instead.
        ASSERT_TRUE(panel.wait_for_text("q: quit")) << panel.screen().dump();
        if (truncated)
            ASSERT_EQ(truncate(card.path().c_str(), 0), 0);
        else
            ASSERT_TRUE(sim::Card::remove(card.name));
        EXPECT_EQ(panel.wait_exit(), ExitStatus::code(2));
        // Both ways of losing the card end with the same status and repair hint, and only the
        // reason in the line differs.
        EXPECT_TRUE(one_line_naming_reset(panel.stderr_bytes(), "pxbsim", card.name,
                                          truncated ? "is damaged" : "was removed while in use"));
        EXPECT_TRUE(terminal_given_back(panel)) << panel.screen().dump();
    }
}

}  // namespace
