// SPDX-License-Identifier: MIT
// Waits on a simulated card: a watch armed on where the card stands turns
// readable when anyone changes what programs can see (another mapping of
// the card, another process), and the things that change nothing a
// program sees leave the card's marks as they are.
#include "card_test_support.h"
#include "card_wait.h"
#include "faults.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using card_test::readable;
using card_test::ScopedCard;
using Events = sim::ChangeWatch::Events;

// Long enough for a loaded machine; only a watch that never wakes waits
// it out.
constexpr int NEVER_MS = 20'000;

struct Change {
    const char* name;
    Events events;
    std::function<void(sim::Card& other, const std::string& name)> make;
};

class WatchWakes : public testing::TestWithParam<Change> {};

TEST_P(WatchWakes, OnTheChange)
{
    ScopedCard scoped("wait");
    sim::Card card = sim::Card::open(scoped.name());
    sim::Card other = sim::Card::open(scoped.name());  // a mapping of its own
    sim::ChangeWatch watch(card, GetParam().events);
    ASSERT_TRUE(watch.arm(card.marks()));
    EXPECT_FALSE(readable(watch.fd(), 0));
    // The watch's thread asleep first, so that only the writer's wake can
    // end its wait (on a slow machine it may still be on its way, and the
    // test then passes without proving that).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GetParam().make(other, scoped.name());
    EXPECT_TRUE(readable(watch.fd(), NEVER_MS));
    watch.disarm();
    EXPECT_FALSE(readable(watch.fd(), 0));
    // Armed on where it stood before the change: at once.
    EXPECT_FALSE(watch.arm(sim::CardMarks{}));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WatchWakes,
    testing::Values(
        Change{"output_word", Events::changes, [](sim::Card& c, auto&) { c.write(0x2CD, 0x01); }},
        Change{"da_code", Events::changes,
               [](sim::Card& c, auto&) {
                   c.write(0x2C4, 0x08);
                   c.write(0x2C5, 0x00);
               }},
        Change{"switches", Events::changes, [](sim::Card& c, auto&) { c.set_switches(0xA55A); }},
        Change{"one_switch", Events::changes, [](sim::Card& c, auto&) { c.flip_switch(3); }},
        Change{"wiring", Events::changes, [](sim::Card& c, auto&) { c.set_wiring(sim::Wiring::switches); }},
        Change{"base", Events::changes, [](sim::Card& c, auto&) { c.set_base(0x300); }},
        Change{"fault", Events::changes, [](sim::Card& c, auto&) { c.add_fault(sim::Fault{}); }},
        Change{"power_cycle", Events::changes, [](sim::Card& c, auto&) { c.power_cycle(); }},
        Change{"pxbsim_set_di", Events::changes,
               [](sim::Card&, const std::string& name) {
                   EXPECT_EQ(card_test::run_program({PXBSIM, "--card", name, "set-di", "0x0001"}).exit_status,
                             0);
               }},
        Change{"a_read_watched_as_an_access", Events::changes_and_accesses,
               [](sim::Card& c, auto&) { c.read(0x2CF); }}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

// A service started by root opens root's card, then becomes another user:
// its watch finds the card it opened through its mapping, not through the
// name, which now names the new user's card of that name (none here).
TEST(ChangeWatch, WakesAProcessThatBecameAnotherUserAfterTheOpen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    ScopedCard scoped("wait-user");
    sim::Card card = sim::Card::open(scoped.name());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (!card_test::become_nobody())
            ::_exit(2);
        try {
            sim::ChangeWatch watch(card, Events::changes);
            if (!watch.arm(card.marks()))
                ::_exit(4);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            ::_exit(readable(watch.fd(), NEVER_MS) ? 0 : 5);
        } catch (const sim::CardError&) {
            ::_exit(3);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool armed = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (armed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        card.set_switches(0x0102);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: no user change, 3: no watch made, 4: changed already, 5: never readable";
}

TEST(CardMarks, StayWhenNothingAProgramSeesChanges)
{
    ScopedCard scoped("marks");
    sim::Card card = sim::Card::open(scoped.name());
    card.write(0x2CD, 0x5A);
    card.write(0x2C0, 0x0F);
    card.write(0x2C1, 0xFF);
    const uint32_t changes = card.marks().changes;
    card.read(0x2CF);         // a read
    card.write(0x2CD, 0x5A);  // the value the port holds
    card.write(0x2C1, 0xFF);  // the code the channel holds
    card.write(0x2C2, 0x01);  // a high byte alone
    card.write(0x2B0, 0x01);  // no card there
    EXPECT_EQ(card.marks().changes, changes);
    const uint32_t accesses = card.marks().accesses;
    card.read(0x2CF);
    EXPECT_EQ(card.marks().accesses, accesses + 1);
}

}  // namespace
