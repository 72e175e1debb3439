// SPDX-License-Identifier: MIT
// A change of the screen reaches the terminal as one frame: the write()
// calls a kit program makes to the terminal, counted by a preloaded write,
// one per change whether the change is one cell or a burst of drawing, and
// whether a key or the card brought it.
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_card.h"
#include "write_log.h"

#include <functional>
#include <string>

using pxb::e2e::Key;
using pxb::e2e::Options;
using pxb::e2e::Terminal;
using pxb::e2e::WriteLog;

namespace {

const char LEGEND[] = "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit";

struct Change {
    const char* name;
    std::function<void(Terminal&, sim::Card&, int round)> make;
    // Input bit 0 and 7 (rows 4 and 11 of column 5) as the change leaves
    // them in even rounds, and back in odd ones; null: they stay 0.
    const char* bit0;
    const char* bit7;
};

class OneFrame : public testing::TestWithParam<Change> {};

TEST_P(OneFrame, PerChange)
{
    const Change& change = GetParam();
    WriteLog log;
    Options o;
    o.env = log.env();
    Terminal util(pxb::e2e::program_path("pxbutil"), o);
    sim::Card card = sim::Card::open(util.card());
    ASSERT_TRUE(util.wait_for_text("F3"));
    util.type(Key::F3);
    ASSERT_TRUE(util.wait_for_text_at(23, 1, LEGEND)) << util.screen().dump();
    ASSERT_TRUE(util.wait_stable());
    ASSERT_GT(log.count(), 0) << "the preloaded write saw nothing";
    for (int round = 0; round < 4; ++round) {
        const int before = log.count();
        change.make(util, card, round);
        const bool back = round % 2 == 1;
        if (change.bit0) {
            ASSERT_TRUE(util.wait_for_text_at(4, 5, back ? "0" : change.bit0)) << util.screen().dump();
            ASSERT_TRUE(util.wait_for_text_at(11, 5, back ? "0" : change.bit7)) << util.screen().dump();
        }
        ASSERT_TRUE(util.wait_stable());
        EXPECT_EQ(log.count() - before, 1) << change.name << ", round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OneFrame,
    testing::Values(
        // Output bit 0 toggles; the loopback brings input bit 0 with it.
        Change{"space", [](Terminal& t, sim::Card&, int) { t.type(Key::Space); }, "1", "0"},
        // The bar goes to the D/A panel and back: both panels redrawn.
        Change{"tab", [](Terminal& t, sim::Card&, int) { t.type(Key::Tab); }, nullptr, nullptr},
        // Eight switches at once on the card.
        Change{"switches",
               [](Terminal&, sim::Card& c, int round) { c.set_switches(round % 2 ? 0x0000 : 0x00FF); }, "1",
               "1"}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
