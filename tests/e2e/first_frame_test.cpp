// SPDX-License-Identifier: MIT
// A program's first screen reaches the terminal whole: every write() the
// program makes to the terminal, logged by a preloaded write with its
// bytes, is replayed one at a time into an emulator of the test's own, and
// after each one the screen is either still empty or already the whole
// first screen; a half-drawn one is never sent. ncurses writes a frame
// larger than its output buffer ((2 + rows) * (6 + columns) bytes, one
// kept back) in pieces of that size, back to back: such pieces count as
// one write with the piece after them.
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_card.h"
#include "sim_cleanup.h"
#include "write_log.h"

#include <ostream>
#include <string>
#include <vector>

using pxb::e2e::Options;
using pxb::e2e::Replay;
using pxb::e2e::Screen;
using pxb::e2e::Terminal;
using pxb::e2e::WriteLog;

namespace {

// The writes a program made, in order, a piece of `buffer_full` bytes
// joined to the next.
std::vector<std::string> frames_of(const std::vector<std::string>& pieces, int buffer_full)
{
    std::vector<std::string> writes;
    bool joined = false;  // the last piece was a full buffer of ncurses'
    for (const std::string& piece : pieces) {
        if (piece.empty())
            continue;
        if (joined)
            writes.back() += piece;
        else
            writes.push_back(piece);
        joined = piece.size() == size_t(buffer_full);
    }
    return writes;
}

// The screen's glyphs and colours, all that a user sees of it.
std::string cells(const Screen& s)
{
    std::string out;
    for (const auto& cell : s.cells) {
        out += std::to_string(cell.glyph);
        out += ':';
        out += std::to_string(cell.attr);
        out += ' ';
    }
    return out;
}

bool empty(const Screen& s)
{
    for (const auto& cell : s.cells)
        if (cell.glyph != U' ')
            return false;
    return true;
}

struct Program {
    const char* name;
    std::vector<std::string> args;
    int rows;
};

void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

class FirstFrame : public testing::TestWithParam<Program> {};

TEST_P(FirstFrame, IsSentWhole)
{
    const Program& program = GetParam();
    const WriteLog log(true);
    Options o;
    o.args = program.args;
    o.rows = program.rows;
    const pxb::e2e::TestCard card("first-frame");
    o.card = card.name();
    sim::Card::open(o.card);
    o.env = log.env();
    Screen first;
    {
        Terminal term(pxb::e2e::program_path(program.name), o);
        ASSERT_TRUE(term.wait_for([](const Screen& s) { return !empty(s); })) << term.screen().dump();
        ASSERT_TRUE(term.wait_stable());
        first = term.screen();
    }
    const std::vector<std::string> writes = frames_of(log.writes(), (2 + program.rows) * (6 + 80) - 1);
    ASSERT_FALSE(writes.empty()) << "the preloaded write saw nothing";

    Replay replay(program.rows, 80);
    const std::string whole = cells(first);
    bool shown = false;
    size_t write = 0;
    for (; write < writes.size() && !shown; ++write) {
        replay.feed(writes[write]);
        const Screen now = replay.screen();
        shown = cells(now) == whole;
        ASSERT_TRUE(shown || empty(now)) << program.name << ": write " << write + 1 << " of " << writes.size()
                                         << " left a half-drawn screen:\n"
                                         << now.dump() << "\nthe first screen:\n"
                                         << first.dump();
    }
    // The log holds all the program sent: replayed, it ends where the
    // terminal did.
    for (; write < writes.size(); ++write)
        replay.feed(writes[write]);
    EXPECT_TRUE(shown) << program.name << ": the writes never made the first screen";
    EXPECT_EQ(cells(replay.screen()), whole) << replay.screen().dump() << "\nthe terminal:\n" << first.dump();
}

INSTANTIATE_TEST_SUITE_P(Programs, FirstFrame,
                         testing::Values(Program{"pxbutil", {}, 25}, Program{"dademo", {}, 25},
                                         Program{"dodemo", {}, 25}, Program{"didemo", {}, 25},
                                         Program{"pxbcal", {}, 25}, Program{"pxbsim", {"panel"}, 24}),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
