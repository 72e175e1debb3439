// SPDX-License-Identifier: MIT
// The console against a recording PC: the BIOS calls it makes, in order and
// in number, and the cells they leave by the BIOS text-screen rules.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fake_pc.h"
#include "textcon.h"

using fake_pc::Call;
using fake_pc::Cell;

namespace {

// Runs the console functions against an in-memory PC that logs each BIOS call and applies it to an
// 80 x 25 screen, so a test can check the calls as well as the cells and cursor they leave. That
// PC is shared by all tests, so SetUp resets it, and tests reset it again between independent
// parts. Clearing the calls empties only the log: screen and cursor stay, which lets a test
// prepare a state and then count just the calls that follow. In a logged call the meaning of a, b,
// c and so on depends on the kind of call.
class Console : public ::testing::Test {
protected:
    void SetUp() override { fake_pc::reset(); }
    static size_t call_count() { return fake_pc::state().calls.size(); }
    static std::pair<int, int> cursor()
    {
        return {fake_pc::state().video.cursor_row(), fake_pc::state().video.cursor_column()};
    }
};

TEST_F(Console, PutStringMakesTwoCallsPerCharacterAndLeavesTheCursorOnTheLast)
{
    put_string(10, 25, "<Esc>: Quit.", 31);

    const auto& calls = fake_pc::state().calls;
    // Twelve characters at two calls each.
    ASSERT_EQ(calls.size(), 24u);
    const std::string text = "<Esc>: Quit.";
    // Even entries move the cursor and odd ones write: for i = 2, entry 4 moves to column 27 and
    // entry 5 writes 's'.
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(calls[2 * i].call, Call::set_cursor_position);
        EXPECT_EQ(calls[2 * i].a, 0);  // page 0
        EXPECT_EQ(calls[2 * i].b, 10);
        EXPECT_EQ(calls[2 * i].c, 25 + i);
        EXPECT_EQ(calls[2 * i + 1].call, Call::write_char_attr);
        EXPECT_EQ(calls[2 * i + 1].b, static_cast<uint8_t>(text[i]));
        EXPECT_EQ(calls[2 * i + 1].c, 31);
        EXPECT_EQ(calls[2 * i + 1].count, 1);
    }
    EXPECT_EQ(fake_pc::row_text(10, 25, 36), text);
    // The write itself does not advance the cursor, so it stays on the last character, at 25 + 11
    // = 36.
    EXPECT_EQ(cursor(), std::make_pair(10, 36));
}

TEST_F(Console, EmptyTextMakesNoCall)
{
    // Parked away from the corner and from the text's position, so that a stray move would show.
    set_cursor(7, 7);
    fake_pc::clear_calls();
    put_string(3, 3, "", 31);
    put_centered(3, "", 31);
    EXPECT_EQ(call_count(), 0u);
    EXPECT_EQ(cursor(), std::make_pair(7, 7));
}

TEST_F(Console, TextRunsOnPastColumn79AndIsLostFromCell2000)
{
    put_string(3, 78, "abc", 31);
    EXPECT_EQ(fake_pc::cell(3, 78), (Cell{'a', 31}));
    EXPECT_EQ(fake_pc::cell(3, 79), (Cell{'b', 31}));
    // Nothing clips at the right edge: row 3, column 80 is cell 3 * 80 + 80 = 320, the same cell
    // as row 4, column 0.
    EXPECT_EQ(fake_pc::cell(4, 0), (Cell{'c', 31}));

    fake_pc::clear_calls();
    put_string(24, 78, "xyz", 31);
    EXPECT_EQ(fake_pc::cell(24, 79), (Cell{'y', 31}));
    // The third character is set at column 80 of row 24: cell 2000, not shown.
    auto moves = fake_pc::calls_of(Call::set_cursor_position);
    // The move for the lost character is still made; only its cell lies past the screen's last
    // one, 1999.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[2].b, 24);
    EXPECT_EQ(moves[2].c, 80);
}

TEST_F(Console, PutCenteredStartsWhereTheTruncatedHalfFallsAndPassesTheLowByte)
{
    struct Case {
        int length;
        int column;
    };
    // The columns fit (80 - length) / 2, cut toward zero: 29 gives 25, and 81 gives -1 / 2 = 0.
    // From 82 on the result is negative, and -1 reaches the BIOS as its low byte, 255.
    const Case cases[] = {{29, 25}, {1, 39}, {2, 39},   {44, 18}, {79, 0},
                          {80, 0},  {81, 0}, {82, 255}, {83, 255}};
    for (const Case& c : cases) {
        fake_pc::reset();
        put_centered(24, std::string(c.length, 'x').c_str(), 112);
        auto moves = fake_pc::calls_of(Call::set_cursor_position);
        ASSERT_EQ(moves.size(), static_cast<size_t>(c.length)) << c.length;
        EXPECT_EQ(moves[0].b, 24) << c.length;
        EXPECT_EQ(moves[0].c, c.column) << "text of " << c.length << " characters";
    }
}

TEST_F(Console, FillAreaIsOneCountedWritePerRow)
{
    fill_area(24, 0, 24, 79, 7);
    const auto& calls = fake_pc::state().calls;
    // One cursor move and one write for the row; the write's count, 79 - 0 + 1 = 80, covers the
    // width.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].call, Call::write_char_attr);
    EXPECT_EQ(calls[1].b, 32);
    EXPECT_EQ(calls[1].c, 7);
    EXPECT_EQ(calls[1].count, 80);
    EXPECT_EQ(cursor(), std::make_pair(24, 0));

    fake_pc::reset();
    fill_area(3, 20, 22, 38, 54);
    // Rows 3 to 22 are 20 rows of two calls, each write 38 - 20 + 1 = 19 cells wide.
    EXPECT_EQ(call_count(), 40u);
    for (const auto& write : fake_pc::calls_of(Call::write_char_attr))
        EXPECT_EQ(write.count, 19);
    EXPECT_EQ(cursor(), std::make_pair(22, 20));

    fake_pc::reset();
    // A bottom row above the top row is an empty area and makes no call.
    fill_area(5, 0, 4, 79, 7);
    EXPECT_EQ(call_count(), 0u);
}

TEST_F(Console, InitScreenBlanksAllCellsWithOneWrite)
{
    // Fills the screen with another character and attribute first, so that a cell left out by
    // init_screen would show.
    fake_pc::state().video.write_char_attr(0, '#', 0x4F, 2000);
    set_cursor(12, 40);
    fake_pc::clear_calls();

    init_screen();

    const auto& calls = fake_pc::state().calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].count, 2000);
    // ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
    for (const Cell& c : fake_pc::state().video.cells())
        ASSERT_EQ(c, (Cell{32, 7}));
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(Console, FullWidthDoubleBox)
{
    draw_box(3, 5, 0, 23, 79, 31);

    // The fill takes two calls for each of the 19 rows from 5 to 23, which makes 38; the other 400
    // draw the frame.
    EXPECT_EQ(call_count(), 38u + 400u);
    EXPECT_EQ(fake_pc::cell(5, 0).character, 0xC9);
    EXPECT_EQ(fake_pc::cell(5, 79).character, 0xBB);
    EXPECT_EQ(fake_pc::cell(23, 0).character, 0xC8);
    EXPECT_EQ(fake_pc::cell(23, 79).character, 0xBC);
    for (int column = 1; column <= 78; ++column) {
        EXPECT_EQ(fake_pc::cell(5, column).character, 0xCD);
        EXPECT_EQ(fake_pc::cell(23, column).character, 0xCD);
    }
    for (int row = 6; row <= 22; ++row) {
        EXPECT_EQ(fake_pc::cell(row, 0).character, 0xBA);
        EXPECT_EQ(fake_pc::cell(row, 79).character, 0xBA);
        EXPECT_EQ(fake_pc::row_text(row, 1, 78), std::string(78, ' '));
    }
    // The box spans the full width, so its cells are one unbroken run, 400 to 1919, and frame and
    // inside must share the attribute.
    for (int cell = 5 * 80; cell < 24 * 80; ++cell)
        ASSERT_EQ(fake_pc::state().video.cells()[cell].attr, 31);
    EXPECT_EQ(cursor(), std::make_pair(23, 79));
}

// Corners, edges and sides of one style, drawn on a box of 4 x 10 at (10, 60).
std::string frame_of(int style)
{
    // Starts from a fresh PC, so nothing of a style drawn before can show in the result.
    fake_pc::reset();
    draw_box(style, 10, 60, 13, 69, 31);
    std::string frame;
    // The bar closes each row, so a character that slips into the next row cannot go unnoticed.
    for (int row = 10; row <= 13; ++row)
        frame += fake_pc::row_text(row, 60, 69) + "|";
    return frame;
}

TEST_F(Console, FrameStyles)
{
    // Rows of ten cells: left corner or side, eight of the middle, right.
    const auto row = [](char left, char middle, char right) {
        return std::string(1, left).append(8, middle) + right + "|";
    };
    const std::string single = row('\xDA', '\xC4', '\xBF') + row('\xB3', ' ', '\xB3') +
                               row('\xB3', ' ', '\xB3') + row('\xC0', '\xC4', '\xD9');
    // Top and bottom differ here, the upper and the lower half block, so swapped edges would be
    // caught.
    const std::string solid = row('\xDB', '\xDF', '\xDB') + row('\xDB', ' ', '\xDB') +
                              row('\xDB', ' ', '\xDB') + row('\xDB', '\xDC', '\xDB');
    const std::string blank_row = std::string(10, ' ') + "|";

    EXPECT_EQ(frame_of(2), single);
    EXPECT_EQ(frame_of(1), solid);
    EXPECT_EQ(frame_of(0), blank_row + blank_row + blank_row + blank_row);
    // Styles outside 0 to 3, negative ones too, are drawn as style 2.
    for (int fallback : {4, 99, -1})
        EXPECT_EQ(frame_of(fallback), single) << "style " << fallback;
}

TEST_F(Console, CursorEndsOnBottomRightForFramesAndBottomLeftWithoutOne)
{
    draw_box(2, 10, 60, 13, 69, 31);
    EXPECT_EQ(cursor(), std::make_pair(13, 69));
    draw_box(0, 10, 60, 13, 69, 31);
    // With no frame to draw, the last call is the fill's write in row 13, which leaves the cursor
    // at the left column.
    EXPECT_EQ(cursor(), std::make_pair(13, 60));
    // Style 0 draws the fill only: two calls per row.
    fake_pc::reset();
    draw_box(0, 10, 60, 13, 69, 31);
    EXPECT_EQ(call_count(), 8u);
}

TEST_F(Console, DegenerateBoxesKeepTheLaterWrites)
{
    draw_box(2, 4, 10, 4, 14, 31);  // one row
    // Top and bottom edge fall on the same cells. The bottom corners and edge remain, so the
    // bottom must be drawn after the top.
    EXPECT_EQ(fake_pc::row_text(4, 10, 14), "\xC0\xC4\xC4\xC4\xD9");

    fake_pc::reset();
    draw_box(2, 4, 10, 7, 10, 31);  // one column
    // Left and right fall together here, and the right-hand corners are the ones that stay.
    EXPECT_EQ(fake_pc::cell(4, 10).character, 0xBF);
    EXPECT_EQ(fake_pc::cell(5, 10).character, 0xB3);
    EXPECT_EQ(fake_pc::cell(6, 10).character, 0xB3);
    EXPECT_EQ(fake_pc::cell(7, 10).character, 0xD9);

    fake_pc::reset();
    draw_box(2, 4, 10, 4, 10, 31);  // one cell
    // All four corners share the cell; the bottom right one is written last and wins. Changing the
    // drawing order changes these results.
    EXPECT_EQ(fake_pc::cell(4, 10), (Cell{0xD9, 31}));
}

TEST_F(Console, CursorShapes)
{
    struct Case {
        uint8_t mode, start, end;
    };
    for (Case c : {Case{7, 11, 12}, Case{3, 6, 7}, Case{2, 6, 7}, Case{0, 6, 7}}) {
        fake_pc::reset().video_mode = c.mode;
        restore_cursor();
        const auto& calls = fake_pc::state().calls;
        ASSERT_EQ(calls.size(), 2u);
        // The mode has to be read first, as the shape depends on it.
        EXPECT_EQ(calls[0].call, Call::get_video_mode);
        EXPECT_EQ(calls[1].call, Call::set_cursor_shape);
        EXPECT_EQ(calls[1].a, c.start) << "mode " << int(c.mode);
        EXPECT_EQ(calls[1].b, c.end) << "mode " << int(c.mode);
    }
    fake_pc::reset();
    hide_cursor();
    EXPECT_EQ(fake_pc::state().video.cursor_start_line(), 15);
    EXPECT_EQ(fake_pc::state().video.cursor_end_line(), 0);
}

TEST_F(Console, FlushKeysReadsOnlyWhatWaits)
{
    fake_pc::state().keys = {KEY_ESC, KEY_F3, 0x1E61};
    flush_keys();
    // Exactly one read per waiting key. A further read would wait for a key press, which is also
    // why the empty buffer below must see none.
    EXPECT_EQ(fake_pc::calls_of(Call::read_key).size(), 3u);
    EXPECT_EQ(key_ready(), 0);

    fake_pc::reset();
    flush_keys();
    EXPECT_TRUE(fake_pc::calls_of(Call::read_key).empty());
}

TEST_F(Console, WaitKeyAndKeyReadyLeaveTheKeyForReadKey)
{
    fake_pc::state().keys = {KEY_ESC, KEY_F3};
    EXPECT_NE(key_ready(), 0);
    // Asked twice to show that looking does not take the key out.
    EXPECT_NE(key_ready(), 0);
    // The scan code is in the high byte and the character in the low one: Esc is 01 and 1B, while
    // F3 has no character and ends in 00. Keys come out in the order they went in.
    EXPECT_EQ(wait_key(), 0x011B);
    EXPECT_EQ(wait_key(), 0x3D00);
    EXPECT_EQ(key_ready(), 0);
}

TEST_F(Console, BeepRingsTheBellWithoutTouchingTheScreen)
{
    put_string(2, 2, "ab", 31);
    fake_pc::clear_calls();
    beep();
    const auto& calls = fake_pc::state().calls;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, Call::teletype);
    // Character 7 is the bell, which teletype output sounds without printing or moving the cursor.
    EXPECT_EQ(calls[0].a, 7);
    EXPECT_EQ(calls[0].b, 0);
    EXPECT_EQ(cursor(), std::make_pair(2, 3));
}

TEST_F(Console, ScrollWindowPassesTheRegistersOfOneLine)
{
    // Marks each row of the window with its own letter, 'F' in row 5 to 'W' in row 22, so that a
    // shift by one row can be seen.
    for (int row = 5; row <= 22; ++row)
        put_string(static_cast<int16_t>(row), 1, std::string(1, static_cast<char>('A' + row)).c_str(), 31);
    fake_pc::clear_calls();

    scroll_window(5, 1, 22, 78, 31, 6);
    auto up = fake_pc::calls_of(Call::scroll_up);
    ASSERT_EQ(up.size(), 1u);
    // In order: one line, attribute 31, then top, left, bottom and right.
    EXPECT_EQ((std::array<int, 6>{up[0].a, up[0].b, up[0].c, up[0].d, up[0].e, up[0].f}),
              (std::array<int, 6>{1, 31, 5, 1, 22, 78}));
    // Row 5 now shows the 'G' of row 6, and the freed row 22 is blank in the given attribute.
    EXPECT_EQ(fake_pc::cell(5, 1).character, 'A' + 6);
    EXPECT_EQ(fake_pc::cell(22, 1), (Cell{32, 31}));

    scroll_window(5, 1, 22, 78, 31, 7);
    EXPECT_EQ(fake_pc::calls_of(Call::scroll_down).size(), 1u);
    // Scrolling down brings 'G' back to row 6, but the 'F' pushed out before is gone and row 5
    // stays blank.
    EXPECT_EQ(fake_pc::cell(6, 1).character, 'A' + 6);
    EXPECT_EQ(fake_pc::cell(5, 1), (Cell{32, 31}));

    // 0x106 has low byte 6: still a scroll up. Other functions do nothing.
    fake_pc::clear_calls();
    scroll_window(5, 1, 22, 78, 31, 0x106);
    scroll_window(5, 1, 22, 78, 31, 9);
    EXPECT_EQ(fake_pc::calls_of(Call::scroll_up).size(), 1u);
    // The single call in the log is the scroll up from 0x106, so function 9 made no call of any
    // kind.
    EXPECT_EQ(fake_pc::state().calls.size(), 1u);
}

TEST_F(Console, OnlyTheLowByteOfCoordinatesCharactersAndAttributesReachesTheBios)
{
    // 0x105 is cut to row 5 and -1 to column 255; nothing is clamped to the screen. Likewise 0x141
    // below becomes 0x41 and 0x21F becomes 0x1F.
    set_cursor(0x105, -1);
    put_char_attr(0x141, 0x21F);
    const auto& calls = fake_pc::state().calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].b, 5);
    EXPECT_EQ(calls[0].c, 255);
    EXPECT_EQ(calls[1].b, 0x41);
    EXPECT_EQ(calls[1].c, 0x1F);
    EXPECT_EQ(calls[1].count, 1);
}

}  // namespace
