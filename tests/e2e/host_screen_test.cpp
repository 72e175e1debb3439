// SPDX-License-Identifier: MIT
// What the seam draws is what a terminal shows: every code as its glyph,
// every attribute as its colours, the cursor as its shape says, with no
// alternate screen.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cp437.h"
#include "host_support.h"

namespace {

using namespace pxb::host_e2e;
using e2e::Key;

// The draw tests wait for this text at row 22, column 0 before they read any cell, so the pattern
// is complete when they compare it.
constexpr char READY[] = "draw ready";

// The probe's pattern, run until it waits for its key.
class HostDrawing : public ::testing::Test {
protected:
    // Has to return void, because ASSERT_TRUE returns from the function it stands in. The terminal
    // is made before the first assertion, so term() stays usable in the test body even when a wait
    // has failed.
    void start(e2e::Options options)
    {
        term_.emplace(probe_path(), std::move(options));
        ASSERT_TRUE(term_->wait_for_text_at(22, 0, READY)) << term_->screen().dump();
        ASSERT_TRUE(term_->wait_stable());
    }
    e2e::Terminal& term() { return *term_; }

    // Empty until start() is called, since each test chooses its own options first. term()
    // dereferences it unchecked, so start() has to come before it.
    std::optional<e2e::Terminal> term_;
};

TEST_F(HostDrawing, EveryCodeShowsItsCp437Glyph)
{
    start(probe({"draw"}));
    e2e::Screen s = term().screen();
    // A std::string can hold the zero byte, so each code stands at the index equal to its value.
    // The pattern starts at cell 0, which lets the glyph loop below use the code itself as the
    // cell index.
    std::string codes;
    for (int code = 0; code < 256; ++code)
        codes += static_cast<char>(code);
    EXPECT_TRUE(e2e::region_is(s, 0, 0, codes, 7));  // code 0 shows as a blank
    // And through the glyphs themselves, not only their codes.
    for (int code = 1; code < 256; ++code)
        EXPECT_EQ(s.cells[code].glyph, CP437_TO_UNICODE[code]) << "code " << code;
    // 256 codes fill three rows of 80 and 16 cells of row 3, so the blank part begins at row 3,
    // column 16. It ends with row 4, just above the attribute table.
    EXPECT_TRUE(e2e::area_is(s, 3, 16, 4, 79, ' ', 7));
}

TEST_F(HostDrawing, EveryAttributeShowsItsCgaColoursAndBlink)
{
    start(probe({"draw"}));
    e2e::Screen s = term().screen();
    for (int attr = 0; attr < 256; ++attr) {
        // The table has 16 attributes to a row, starting at row 5: the column is the foreground
        // nibble, the row the background and blink nibble. Attribute 0x1F stands at row 6, column
        // 15, under the letter 0x41 + 15, which is "P".
        const e2e::Cell& cell = s.at(5 + attr / 16, attr % 16);
        EXPECT_EQ(cell.code, 0x41 + attr % 16) << "attr " << attr;
        EXPECT_TRUE(cell.fg_exact && cell.bg_exact) << "attr " << attr << ": not CGA colours";
        EXPECT_EQ(cell.attr, attr) << "attr " << attr;
    }
    EXPECT_TRUE(e2e::region_is(s, 23, 0, "mode=3", 7));
}

struct TermCase {
    const char* term;
    bool exact;  // 256 colours: the palette itself, not the nearest of 8
};

// Runs the same pattern once for each terminal type. The type has to be in the options before the
// terminal is made, so these tests build their own instead of using HostDrawing.
class HostColours : public ::testing::TestWithParam<TermCase> {};

TEST_P(HostColours, AttributesShowAsTheirColoursOrTheNearest)
{
    e2e::Options options = probe({"draw"});
    options.term = GetParam().term;
    e2e::Terminal term(probe_path(), options);
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump() << term.stderr_bytes();
    ASSERT_TRUE(term.wait_stable());
    e2e::Screen s = term.screen();
    for (int attr = 0; attr < 256; ++attr) {
        const e2e::Cell& cell = s.at(5 + attr / 16, attr % 16);
        // On 8 colours light grey on black may be the terminal's own
        // default pair, which reads back as 7.
        EXPECT_EQ(cell.attr, attr) << "attr " << attr;
        // With 8 colours the attribute still has to read back unchanged, but the shades themselves
        // may differ, so exactness is asked only of the 256-colour types.
        if (GetParam().exact) {
            EXPECT_TRUE(cell.fg_exact && cell.bg_exact) << "attr " << attr;
        }
    }
    std::string codes;
    // Code 0 is left out, so the comparison starts at column 1 to keep code and column in step.
    for (int code = 1; code < 256; ++code)
        codes += static_cast<char>(code);
    EXPECT_TRUE(e2e::region_is(s, 0, 1, codes));
    EXPECT_TRUE(no_alternate_screen(term));
    term.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
    // Checked again after the exit, because a program may also switch screens while it cleans up.
    // The first check covers only the output up to the key.
    EXPECT_TRUE(no_alternate_screen(term));
}

INSTANTIATE_TEST_SUITE_P(Terms, HostColours,
                         ::testing::Values(TermCase{"xterm-256color", true}, TermCase{"tmux-256color", true},
                                           TermCase{"xterm", false}, TermCase{"screen", false}),
                         [](const auto& info) {
                             // GoogleTest refuses a hyphen in a parameter name, so
                             // "xterm-256color" becomes "xterm_256color".
                             std::string name = info.param.term;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST_F(HostDrawing, TheScreenIsDrawnOnTheNormalScreenAtTheTopLeft)
{
    e2e::Options options = probe({"draw"});
    options.rows = 40;
    options.cols = 120;
    start(options);
    e2e::Screen s = term().screen();
    EXPECT_TRUE(e2e::region_is(s, 22, 0, READY, 7));
    EXPECT_TRUE(e2e::region_is(s, 0, 65, "AB", 7));  // codes 65, 66 in row 0
    // Everything outside the 80x25 picture has to be blank: first the 40 columns to its right over
    // the full height, then the 15 rows below it. The two areas do not overlap.
    EXPECT_TRUE(e2e::area_is(s, 0, 80, 39, 119, ' ', -1));
    EXPECT_TRUE(e2e::area_is(s, 25, 0, 39, 79, ' ', -1));
    EXPECT_TRUE(no_alternate_screen(term()));
}

TEST_F(HostDrawing, TheLibvtermScreenIsTheVideoMemory)
{
    TempFile dump("video");
    e2e::Options options = probe({"draw", "6", "7", "12", "40"});
    // The probe gets the dump's path through its environment, so this has to be set before
    // start().
    options.env = {{"PXB7342_SCREEN_DUMP", dump.path()}};
    start(options);
    // Taken while the probe still waits for its key, since the key ends it. The dump is read only
    // after the exit.
    e2e::Screen shown = term().screen();
    term().type_text("x");
    ASSERT_EQ(term().wait_exit(), e2e::ExitStatus::code(0));
    std::string memory = dump.contents();
    // 80 x 25 cells of two bytes each, the code first and then the attribute.
    ASSERT_EQ(memory.size(), 4000u);
    // Starting from a copy leaves only the fields set below to be compared; the others are equal
    // by construction.
    e2e::Screen expected = shown;
    for (int i = 0; i < 2000; ++i) {
        // Without the cast a code from 128 up could be negative and index before the glyph table.
        // Cell 81, at row 1, column 1, takes its code from byte 162 and its attribute from byte
        // 163.
        auto code = static_cast<unsigned char>(memory[2 * i]);
        expected.cells[i].code = code == 0 ? 32 : code;
        expected.cells[i].glyph = CP437_TO_UNICODE[code];
        expected.cells[i].attr = static_cast<uint8_t>(memory[2 * i + 1]);
        expected.cells[i].fg_exact = expected.cells[i].bg_exact = true;
    }
    EXPECT_TRUE(e2e::screens_equal(expected, shown));
}

struct CursorCase {
    const char* name;
    int start, end;
    bool visible;
};

class HostCursorShape : public ::testing::TestWithParam<CursorCase> {};

// The probe gets the start line, end line, row and column. The position is compared only for a
// visible cursor.
TEST_P(HostCursorShape, IsVisibleOnlyWhenItsStartLineIsAboveItsEndLine)
{
    const auto& c = GetParam();
    e2e::Terminal term(probe_path(),
                       probe({"draw", std::to_string(c.start), std::to_string(c.end), "12", "40"}));
    ASSERT_TRUE(term.wait_for_text_at(22, 0, READY)) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    e2e::Screen s = term.screen();
    EXPECT_EQ(s.cursor_visible, c.visible) << s.dump();
    if (c.visible) {
        EXPECT_EQ(s.cursor_row, 12);
        EXPECT_EQ(s.cursor_col, 40);
    }
    term.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostCursorShape,
    ::testing::Values(CursorCase{"Colour", 6, 7, true}, CursorCase{"Monochrome", 11, 12, true},
                      CursorCase{"Block", 0, 7, true}, CursorCase{"KitHidden", 15, 0, false},
                      CursorCase{"StartEqualsEnd", 7, 7, false}, CursorCase{"CursorOffBit", 32, 0, false},
                      CursorCase{"Reversed", 7, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostBell, RingsWithoutChangingTheScreen)
{
    e2e::Terminal term(probe_path(), probe({"bell"}));
    ASSERT_TRUE(term.wait_for_text_at(0, 0, "bell ready")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    EXPECT_GE(term.bell_count(), 1);
    e2e::Screen s = term.screen();
    EXPECT_TRUE(e2e::region_is(s, 0, 0, "bell ready", 7));
    EXPECT_TRUE(e2e::area_is(s, 1, 0, 24, 79, ' ', 7));
    term.type_text("x");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
}

}  // namespace

namespace {

TEST(HostUpdate, OnlyTheCellsThatChangedAreSent)
{
    TempFile log("keys");
    e2e::Terminal term(probe_path(), probe({"keys", "2", log.path()}));
    ASSERT_TRUE(term.wait_for_text_at(0, 0, "keys ready")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    // Measured only once the output is quiet, or the rest of the first paint would be counted as
    // part of the update.
    const size_t painted = term.output().size();
    // Seven cells change: "1E61" in row 1 and "n=1" in row 0.
    term.type_text("a");
    ASSERT_TRUE(term.wait_for_text_at(0, 12, "n=1")) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    // The high byte 1E is the scan code of the A key, the low byte 61 the ASCII code of "a".
    EXPECT_TRUE(e2e::region_is(term.screen(), 1, 0, "1E61", 7));
    const size_t update = term.output().size() - painted;
    EXPECT_GT(update, 0u);
    // The limit leaves room for cursor moves and colour sequences around the seven cells.
    EXPECT_LT(update, 200u) << "a full paint was " << painted << " bytes";
    // The probe was started for two keys, so this second one ends it.
    term.type_text("b");
    EXPECT_EQ(term.wait_exit(), e2e::ExitStatus::code(0));
}

}  // namespace
