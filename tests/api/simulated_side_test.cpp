// SPDX-License-Identifier: MIT
// A simulated card's own side reached through a card API handle
// (pxb7342_on_simulated_side, api/card_open.h), as pxbwebd and pxbmqttd
// use it: what pxbsim sets the side shows, what the side sets pxbsim shows,
// its watch wakes on a change and on the card's removal, and all of it
// keeps working on the card a process opened before it became another user.
#include "card_open.h"
#include "card_test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using card_layer::SimulatedSide;
using card_test::readable;
using card_test::run_program;
using card_test::ScopedCard;
using nlohmann::json;

// Long enough for a loaded machine; only a watch that never wakes waits
// it out.
constexpr int NEVER_MS = 20'000;

// Holds one simulated card reached by two routes: the pxbsim program, a process of its own that
// knows the card by name, and the handle opened in SetUp, whose side on_side() gives to a
// callback. The tests change the card by one route and look at it by the other, so that agreement
// means both work on the same card.
class SideTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Run for its side effect: pxbsim makes the card if there is none under the name, and the
        // open below takes only a card that exists.
        pxbsim({"show"});
        ASSERT_EQ(pxb7342_open(("sim:" + name).c_str(), PXB7342_OPEN_EXISTING, &card), PXB7342_OK)
            << pxb7342_last_error();
    }
    void TearDown() override { pxb7342_close(card); }

    // Returns what pxbsim printed. As the function returns a value it cannot use ASSERT, so after
    // a failed run the test is marked failed but goes on with whatever output there is.
    std::string pxbsim(const std::vector<std::string>& words)
    {
        std::vector<std::string> argv{PXBSIM, "--card", name};
        argv.insert(argv.end(), words.begin(), words.end());
        const card_test::ProgramRun run = run_program(argv);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    }
    json shown() { return json::parse(pxbsim({"show", "--json"})); }

    // Runs body on the side; the API's status.
    int on_side(const std::function<void(SimulatedSide&)>& body)
    {
        return pxb7342_on_simulated_side(card, body);
    }
    // Copies the state out, as the callback's reference is used only inside the call. When the
    // call fails, the expectation fails and the caller gets a default-constructed state.
    sim::CardState state()
    {
        sim::CardState state;
        EXPECT_EQ(on_side([&](SimulatedSide& side) { state = side.state(); }), PXB7342_OK)
            << pxb7342_last_error();
        return state;
    }

    // Declared before name, which is initialised from it; the other order would read an
    // unconstructed object.
    ScopedCard scoped{"side"};
    std::string name = scoped.name();
    pxb7342_card* card = nullptr;
};

// One case of the direction from pxbsim to the handle. The name becomes part of the test's name,
// so it must be unique in the suite and hold only letters, digits and underscores.
struct Shown {
    const char* name;
    std::vector<std::vector<std::string>> pxbsim;  // commands, in order
    std::function<bool(const sim::CardState&)> holds;
};

class SideShows : public SideTest, public testing::WithParamInterface<Shown> {};

TEST_P(SideShows, WhatPxbsimSet)
{
    // The handle has been open since SetUp, so the state read below has to follow the live card; a
    // copy taken at the open would miss these commands.
    for (const auto& words : GetParam().pxbsim)
        pxbsim(words);
    EXPECT_TRUE(GetParam().holds(state())) << shown().dump();
}

using sim::Fault;
using sim::FaultKind;

INSTANTIATE_TEST_SUITE_P(
    Cases, SideShows,
    testing::Values(Shown{"faults_in_their_order",
                          {{"fault", "add", "di-short", "2", "5"}, {"fault", "add", "da-dead", "4"}},
                          [](const sim::CardState& s) {
                              // Compares the whole list, so order counts and an extra fault fails
                              // the case. da-dead is given no value on the command line, and the
                              // value then reads as 0.
                              return s.faults == std::vector<Fault>{{FaultKind::di_short, 2, 5},
                                                                    {FaultKind::da_dead, 4, 0}};
                          }},
                    Shown{"a_jumper",
                          {{"jumper", "3", "current"}},
                          [](const sim::CardState& s) { return s.da_ranges[3] == card_facts::DA_CURRENT; }},
                    Shown{"switches_and_wiring",
                          {{"set-di", "0x1234"}},
                          [](const sim::CardState& s) {
                              return s.wiring == sim::Wiring::switches && s.switches == 0x1234 &&
                                     s.input_word == 0x1234;
                          }},
                    Shown{
                        "sw1", {{"base", "0x300"}}, [](const sim::CardState& s) { return s.base == 0x300; }}),
    [](const testing::TestParamInfo<Shown>& info) { return std::string(info.param.name); });

// The mirror of Shown: pxbsim prepares the card, the handle's side changes it, and one member of
// pxbsim's JSON is compared with want.
struct Set {
    const char* name;
    std::vector<std::vector<std::string>> pxbsim;  // first, by pxbsim
    std::function<void(SimulatedSide&)> set;
    const char* key;  // of pxbsim show --json
    json want;
};

class SideSets : public SideTest, public testing::WithParamInterface<Set> {};

TEST_P(SideSets, WhatPxbsimShows)
{
    for (const auto& words : GetParam().pxbsim)
        pxbsim(words);
    ASSERT_EQ(on_side(GetParam().set), PXB7342_OK) << pxb7342_last_error();
    // A new pxbsim process does the looking, so the change must have reached the card itself. A
    // key missing from the output yields null, which equals none of the wanted values.
    EXPECT_EQ(shown()[GetParam().key], GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideSets,
    testing::Values(Set{"a_fault",
                        {},
                        [](SimulatedSide& side) {
                            EXPECT_EQ(side.add_fault({FaultKind::do_stuck, 1, 0}), 1u);
                        },
                        "faults",
                        json::parse(R"([{"kind":"do-stuck","bit":1,"value":0}])")},
                    Set{"one_fault_cleared",
                        {{"fault", "add", "absent"}, {"fault", "add", "da-dead", "2"}},
                        [](SimulatedSide& side) {
                            // Faults are numbered from 1 in the order added. With two present, 3
                            // names none and is refused; 1 is "absent", so da-dead on channel 2 is
                            // what remains.
                            EXPECT_FALSE(side.clear_fault(3));
                            EXPECT_TRUE(side.clear_fault(1));
                        },
                        "faults",
                        json::parse(R"([{"kind":"da-dead","channel":2}])")},
                    Set{"all_faults_cleared",
                        {{"fault", "add", "absent"}, {"fault", "add", "da-dead", "2"}},
                        [](SimulatedSide& side) { side.clear_faults(); },
                        "faults",
                        json::array()},
                    Set{"one_jumper",
                        {},
                        [](SimulatedSide& side) { side.set_da_range(4, card_facts::DA_BIPOLAR); },
                        "jumpers",
                        json{"uni", "uni", "uni", "uni", "bi", "uni"}},
                    Set{"every_jumper",
                        {},
                        [](SimulatedSide& side) { side.set_da_range(-1, card_facts::DA_CURRENT); },
                        "jumpers",
                        json(std::vector<std::string>(6, "current"))}),
    [](const testing::TestParamInfo<Set>& info) { return std::string(info.param.name); });

TEST_F(SideTest, AFaultTooManyIsRefusedAndTheCardGoesOn)
{
    // Bits 0 to 15 give 16 distinct faults, which fill the list; the one added below would be the
    // 17th.
    for (int bit = 0; bit < 16; ++bit)
        pxbsim({"fault", "add", "di-stuck", std::to_string(bit), "1"});
    EXPECT_EQ(on_side([](SimulatedSide& side) {
                  side.add_fault({FaultKind::da_dead, 0, 0});
              }),
              PXB7342_BAD_ARGUMENT);
    EXPECT_NE(std::string(pxb7342_last_error()).find("clear one first"), std::string::npos)
        << pxb7342_last_error();
    // Still 16: the refused fault left nothing behind, and the handle still answers.
    EXPECT_EQ(state().faults.size(), 16u);
}

TEST_F(SideTest, TheWatchWakesOnAChangeAndOnTheRemovalAfterWhichTheSideStaysLost)
{
    int fd = -1;
    ASSERT_EQ(on_side([&](SimulatedSide& side) { fd = side.watch_changes(); }), PXB7342_OK);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));
    pxbsim({"fault", "add", "absent"});
    EXPECT_TRUE(readable(fd, NEVER_MS)) << "not woken by a fault";
    // Watching again returns the same descriptor and re-arms it: readable since the fault, it is
    // quiet after this call and ready for the next change.
    int again = -1;
    ASSERT_EQ(on_side([&](SimulatedSide& side) { again = side.watch_changes(); }), PXB7342_OK);
    EXPECT_EQ(again, fd);
    EXPECT_FALSE(readable(fd, 0)) << "still readable once watched again";

    ASSERT_EQ(run_program({PXBSIM, "remove", name}).exit_status, 0);
    EXPECT_TRUE(readable(fd, NEVER_MS)) << "not woken by the removal";
    pxbsim({"show"});  // a card made anew under the name: another card
    // Repeated, with a read and a write each time, to show that the loss lasts: no later call may
    // slip over to the new card of the same name.
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(on_side([](SimulatedSide& side) { side.state(); }), PXB7342_CARD_LOST) << call;
        EXPECT_EQ(on_side([](SimulatedSide& side) { side.clear_faults(); }), PXB7342_CARD_LOST) << call;
    }
}

TEST(Side, NoHandleIsRefused)
{
    bool ran = false;
    EXPECT_EQ(pxb7342_on_simulated_side(nullptr, [&](SimulatedSide&) { ran = true; }), PXB7342_BAD_ARGUMENT);
    EXPECT_FALSE(ran);
}

// A service started by root opens root's card, then becomes another user:
// the side it reaches through its handle is still that card (the name now
// names the new user's card of that name, none here).
TEST_F(SideTest, ItIsTheCardOpenedAlsoAfterTheProcessBecameAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    // Marks the card before the fork, so that the child can tell it by this fault from any other
    // card.
    pxbsim({"fault", "add", "di-stuck", "3", "1"});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child uses the handle it inherits from SetUp. It reports by exit status, since a failed
    // expectation would stay in its own memory, and leaves by _exit so that the fixture's cleanup
    // runs only in the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (!card_test::become_nobody())
            ::_exit(2);
        sim::CardState before, after;
        int fd = -1;
        if (pxb7342_on_simulated_side(card, [&](SimulatedSide& side) {
                before = side.state();
                fd = side.watch_changes();
            }) != PXB7342_OK)
            ::_exit(3);
        if (before.faults != std::vector<Fault>{{FaultKind::di_stuck, 3, 1}})
            ::_exit(4);
        if (fd < 0)
            ::_exit(5);
        // Sent only once the watch is armed, so the parent's change cannot come too early to be
        // noticed.
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
        if (!readable(fd, NEVER_MS))
            ::_exit(6);
        // The new user writes as well as reads. Two faults are expected: di-stuck from before the
        // fork and da-dead, which the parent adds.
        if (pxb7342_on_simulated_side(card, [&](SimulatedSide& side) {
                side.set_da_range(5, card_facts::DA_CURRENT);
                after = side.state();
            }) != PXB7342_OK)
            ::_exit(3);
        ::_exit(after.faults.size() == 2 ? 0 : 7);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits early ends this read with 0
    // instead of leaving it blocked; the exit status then tells why.
    const bool watching = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (watching) {
        // Gives the child time to fall asleep on the descriptor, so that the fault wakes a waiter.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pxbsim({"fault", "add", "da-dead", "1"});
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user change, 3: the side failed, 4: not the card's faults, "
                                         "5: no watch, 6: the watch never woke, 7: the new fault not seen";
    EXPECT_EQ(shown()["jumpers"][5], "current") << "the side's write is not on the card";
}

}  // namespace
