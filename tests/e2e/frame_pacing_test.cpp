// SPDX-License-Identifier: MIT
// When the host sends a frame, through the seam probe: before its first
// frame a program may pause its drawing for port accesses well beyond the
// gap that ends a later frame (a program checks its card while it draws its
// first screen), and after a frame that found no key the next console
// status check rests instead of spinning.
#include <gtest/gtest.h>

#include "harness.h"
#include "write_log.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using pxb::e2e::Options;
using pxb::e2e::Replay;
using pxb::e2e::Terminal;

Options probe(std::vector<std::string> args)
{
    Options o;
    o.args = std::move(args);
    return o;
}

// 5 ms of port accesses between two parts of the first screen: ten times
// the gap that ends a later frame, a quarter of the one that ends the first.
TEST(FramePacing, TheFirstFrameWaitsOutAPauseOfPortAccessesInTheDrawing)
{
    const pxb::e2e::WriteLog log(true);
    Options o = probe({"gap", "5000"});
    o.env = log.env();
    {
        Terminal term(PXB_SEAM_PROBE, o);
        ASSERT_TRUE(term.wait_for_text_at(1, 0, "gap ready")) << term.screen().dump();
        ASSERT_TRUE(term.wait_stable());
        term.type_text("q");
        ASSERT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::code(0));
    }
    // The first write that shows anything shows both parts.
    Replay replay(o.rows, o.cols);
    for (const std::string& write : log.writes()) {
        replay.feed(write);
        const pxb::e2e::Screen now = replay.screen();
        if (pxb::e2e::region_is(now, 0, 0, "gap one", 7)) {
            EXPECT_TRUE(pxb::e2e::region_is(now, 1, 0, "gap ready", 7)) << "a frame went out in the pause:\n"
                                                                        << now.dump();
            return;
        }
    }
    ADD_FAILURE() << "no write showed the screen";
}

// 300 ms of console status checks with no key and nothing changing: the
// check that sends the frame, then each rests (until a key, a change of the
// card or its timeout) instead of 64 more spinning first.
TEST(FramePacing, AfterAFrameTheNextStatusCheckRests)
{
    Terminal term(PXB_SEAM_PROBE, probe({"rest"}));
    ASSERT_TRUE(term.wait_for_text_at(1, 0, "checks=")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    const std::string shown = term.screen().text(1, 0, 20);
    const int checks = std::atoi(shown.c_str() + 7);
    EXPECT_GT(checks, 0) << shown;
    EXPECT_LT(checks, 20) << shown;
    term.type_text("q");
    EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::code(0));
}

}  // namespace
