// SPDX-License-Identifier: MIT
// A new user's first minute with the kit's programs: a terminal of 80 x 24
// (xterm's default) and a terminal without colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Options;
using pxb::e2e::Terminal;

// Drives the kit's programs through a pseudo-terminal under two conditions that differ from the
// harness's defaults. One test starts each program in 24 rows, enlarges the terminal, and then
// holds it to a second instance that had the default size from the start, key by key up to exit
// status and standard error. The other runs pxbutil as a vt100 and checks how attributes and the
// cursor stand in for colour. Both wait for the screen to settle before they read it.
struct Program {
    const char* name;
    const char* path;
    std::vector<Key> to_the_end;  // keys that end it
    int status;                   // and the status it ends with
};

class EveryProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EveryProgram, StartsInA80x24TerminalOnceItIsEnlarged)
{
    Options small;
    small.rows = 24;
    Terminal term(GetParam().path, small);
    ASSERT_TRUE(term.wait_for_text("Ctrl-C quits")) << term.screen().dump() << term.stderr_bytes();
    EXPECT_TRUE(term.screen().contains("Enlarge the terminal to 80x25 (now 80x24)")) << term.screen().dump();
    // The program must wait at the message rather than end, so it is checked to be still running
    // once its output has gone quiet.
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(term.running());
    term.resize(25, 80);

    // Started without options, this instance never sees the small size; its screen is what the
    // enlarged one has to reach.
    Terminal reference(GetParam().path);
    ASSERT_TRUE(reference.wait_stable());
    ASSERT_TRUE(term.wait_for([&](const pxb::e2e::Screen& s) {
        return bool(pxb::e2e::screens_equal(reference.screen(), s));
    })) << pxb::e2e::screens_equal(reference.screen(), term.screen()).message();

    // Both instances get each key and settle before the comparison, so a difference is reported at
    // the key that caused it. The last key ends the program, and the screens left behind are
    // compared too.
    for (Key key : GetParam().to_the_end) {
        term.type(key);
        reference.type(key);
        ASSERT_TRUE(term.wait_stable());
        ASSERT_TRUE(reference.wait_stable());
        EXPECT_TRUE(pxb::e2e::screens_equal(reference.screen(), term.screen())) << key_name(key);
    }
    EXPECT_EQ(reference.wait_exit(), ExitStatus::code(GetParam().status));
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(GetParam().status));
    // Compared after both exits, since wait_exit also waits for the streams to reach their end.
    EXPECT_EQ(term.stderr_bytes(), reference.stderr_bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EveryProgram,
    ::testing::Values(Program{"pxbutil", PXBUTIL, {Key::F3, Key::Esc, Key::Esc}, 0},
                      Program{"dademo", DADEMO, {Key::Space, Key::Esc}, 1},
                      Program{"dodemo", DODEMO, {Key::Space, Key::Esc}, 1},
                      Program{"didemo", DIDEMO, {Key::Space}, 0},
                      Program{"pxbcal", PXBCAL, {Key::Enter, Key::Esc, Key::F3, Key::Space, Key::Down}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Monochrome, TheSelectionStandsOutAndTheCursorIsParked)
{
    // The vt100 terminal type has no colours, so the tests below look at reverse and bold instead
    // of attribute bytes.
    Options mono;
    mono.term = "vt100";
    Terminal term(PXBUTIL, mono);
    ASSERT_TRUE(term.wait_for_text("F3")) << term.screen().dump();
    term.type(Key::F3);
    ASSERT_TRUE(term.wait_for_text("Toggle DO/DA")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    const pxb::e2e::Screen s = term.screen();
    // Output bit 0 is selected (0x70); bit 1 below it is not (0x3F); the
    // analog panel's labels (0x1E) are highlighted.
    const pxb::e2e::Cell& selected = s.at(4, 26);
    const pxb::e2e::Cell& plain = s.at(5, 26);
    const pxb::e2e::Cell& panel = s.at(3, 22);
    EXPECT_TRUE(selected.reverse) << s.dump();
    EXPECT_FALSE(plain.reverse) << s.dump();
    EXPECT_FALSE(panel.reverse) << s.dump();
    EXPECT_TRUE(s.at(4, 62).bold) << s.dump();
    EXPECT_FALSE(panel.bold) << s.dump();
    // vt100 cannot hide its cursor: it waits in the bottom right corner.
    EXPECT_EQ(s.cursor_row, 24);
    EXPECT_EQ(s.cursor_col, 79);
    term.type({Key::Esc});
    ASSERT_TRUE(term.wait_for_text("F3"));
    term.type({Key::Esc});
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

}  // namespace
