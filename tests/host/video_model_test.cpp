// SPDX-License-Identifier: MIT
// The screen model the console relies on: counted writes from the cursor by
// cell number, cells from 2000 on dropped, the cursor never moved by a
// write, one-line scrolls that blank in the given attribute.
#include "video_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Cells = std::array<Cell, VideoModel::CELL_COUNT>;

// Every cell different, so that a write or move to the wrong place shows.
void fill_pattern(VideoModel& video)
{
    for (int row = 0; row < VideoModel::ROWS; ++row)
        for (int column = 0; column < VideoModel::COLUMNS; ++column) {
            // The cursor is set for each cell because a write leaves it in place. Row 3, column 27
            // gets 'B' with attribute 4. The cursor ends at the last cell, so callers set it again
            // afterwards.
            video.set_cursor_position(0, uint8_t(row), uint8_t(column));
            video.write_char_attr(0, uint8_t('A' + column % 26), uint8_t(row + 1), 1);
        }
}

int at(int row, int column)
{
    // Columns past 79 run on into the next row: at(3, 80) is 320, the same as at(4, 0).
    return row * VideoModel::COLUMNS + column;
}

// One action on the model beside a separate account of its effect. expect edits a copy of the
// cells taken before action runs, so the expected result never comes from the code under test.
struct ScreenCase {
    std::string name;
    uint8_t cursor_row, cursor_column;  // set before the action
    std::function<void(VideoModel&)> action;
    // Turns the cells as they were into the cells expected.
    std::function<void(Cells&)> expect;
    friend void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }
};

// The range must lie within the page, as the array index is not checked. Cases that run off the
// screen pass a count already cut to fit.
void set_cells(Cells& cells, int first, int count, Cell value)
{
    for (int index = first; index < first + count; ++index)
        cells[index] = value;
}

void write(VideoModel& v, uint8_t character, uint8_t attr, uint16_t count)
{
    v.write_char_attr(0, character, attr, count);
}

// Rows [top, bottom] of columns [left, right] of `before` moved by `shift`
// rows (negative: up), the rows that come free blanked with attr.
void scrolled(Cells& cells, int top, int left, int bottom, int right, int shift, uint8_t attr)
{
    // Rows are read from a copy, since in a downward move row 6 takes row 5, which the loop has
    // already overwritten.
    const Cells before = cells;
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) {
            // The row whose content lands here. For rows 5 to 22 and a shift of -1, row 5 takes
            // row 6, while row 22 would take row 23, which is outside the window, and so turns
            // blank.
            const int from = row - shift;
            cells[at(row, column)] =
                (from >= top && from <= bottom) ? before[at(from, column)] : Cell{' ', attr};
        }
}

const std::vector<ScreenCase> screen_cases = {
    {"OneCellAtTheCursor", 10, 25, [](VideoModel& v) { write(v, 'x', 31, 1); },
     [](Cells& c) {
         c[at(10, 25)] = {'x', 31};
     }},
    {"CountedWriteRunsOnPastColumn79", 3, 78, [](VideoModel& v) { write(v, '=', 47, 3); },
     [](Cells& c) {
         // The write starts at cell 3 * 80 + 78 = 318, so its third character lands in cell 320,
         // the first of row 4.
         set_cells(c, at(3, 78), 3, {'=', 47});
     }},
    {"Column80IsTheNextRowsFirstCell", 3, 80, [](VideoModel& v) { write(v, '*', 7, 1); },
     [](Cells& c) {
         c[at(4, 0)] = {'*', 7};
     }},
    {"Column255FromMinusOneIsCell255", 0, 255, [](VideoModel& v) { write(v, '#', 112, 2); },
     [](Cells& c) {
         // The column is taken as 255, not as -1: the write fills cells 255 and 256, which are row
         // 3, columns 15 and 16.
         set_cells(c, 255, 2, {'#', 112});
     }},
    {"Cell2000AndBeyondAreDropped", 24, 78, [](VideoModel& v) { write(v, 'z', 79, 3); },
     [](Cells& c) {
         // The write starts at cell 1998, so only two of its three characters fit.
         set_cells(c, at(24, 78), 2, {'z', 79});
     }},
    {"WriteStartingOffTheScreenChangesNothing", 24, 255, [](VideoModel& v) { write(v, 'q', 7, 50); },
     [](Cells&) {}},
    {"RowsFrom25AreOffTheScreen", 200, 0, [](VideoModel& v) { write(v, 'q', 7, 80); }, [](Cells&) {}},
    {"Count2000FromTheTopLeftFillsThePage", 0, 0, [](VideoModel& v) { write(v, ' ', 7, 2000); },
     [](Cells& c) {
         c.fill({' ', 7});
     }},
    {"HugeCountStopsAtTheLastCell", 12, 40, [](VideoModel& v) { write(v, 0xDB, 17, 65535); },
     [](Cells& c) {
         // at(12, 40) is 1000, which leaves 1000 cells to fill however large the count is.
         set_cells(c, at(12, 40), 2000 - at(12, 40), {0xDB, 17});
     }},
    {"CountZeroWritesNothing", 5, 5, [](VideoModel& v) { write(v, 'x', 7, 0); }, [](Cells&) {}},
    {"EveryCodeIsStoredAsIs", 0, 0, [](VideoModel& v) { write(v, 0, 0x80, 1); },
     [](Cells& c) {
         // Character 0 is not turned into a space, nor is the high bit of the attribute removed.
         c[0] = {0, 0x80};
     }},
    {"OtherPagesAreNotShown", 0, 0, [](VideoModel& v) { v.write_char_attr(1, 'p', 7, 2000); }, [](Cells&) {}},
    {"ScrollUpMovesTheWindowAndBlanksItsBottomLine", 0, 0,
     [](VideoModel& v) { v.scroll_up(1, 31, 5, 1, 22, 78); },
     [](Cells& c) { scrolled(c, 5, 1, 22, 78, -1, 31); }},
    {"ScrollDownMovesTheWindowAndBlanksItsTopLine", 0, 0,
     [](VideoModel& v) { v.scroll_down(1, 31, 5, 1, 22, 78); },
     [](Cells& c) { scrolled(c, 5, 1, 22, 78, 1, 31); }},
    {"ScrollByThreeLines", 0, 0, [](VideoModel& v) { v.scroll_up(3, 112, 0, 0, 24, 79); },
     [](Cells& c) { scrolled(c, 0, 0, 24, 79, -3, 112); }},
    {"ScrollByZeroLinesBlanksTheWindow", 0, 0, [](VideoModel& v) { v.scroll_down(0, 17, 2, 3, 4, 5); },
     [](Cells& c) { scrolled(c, 2, 3, 4, 5, 3, 17); }},
    {"ScrollByMoreThanTheWindowBlanksIt", 0, 0, [](VideoModel& v) { v.scroll_up(9, 17, 2, 3, 4, 5); },
     [](Cells& c) { scrolled(c, 2, 3, 4, 5, -3, 17); }},
    {"OneRowWindowJustBlanks", 0, 0, [](VideoModel& v) { v.scroll_up(1, 7, 24, 0, 24, 79); },
     [](Cells& c) {
         // Neither neighbour of row 24 is inside the window, so nothing moves in and the whole row
         // is blanked.
         set_cells(c, at(24, 0), 80, {' ', 7});
     }},
    {"WindowIsClippedToTheScreen", 0, 0, [](VideoModel& v) { v.scroll_up(1, 7, 23, 70, 255, 255); },
     [](Cells& c) { scrolled(c, 23, 70, 24, 79, -1, 7); }},
    {"BellChangesNothing", 7, 9, [](VideoModel& v) { EXPECT_TRUE(v.teletype(7)); }, [](Cells&) {}},
};

class ScreenModel : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenModel, ChangesExactlyTheCellsOfTheCaseAndNeverMovesTheCursor)
{
    const ScreenCase& test = GetParam();
    VideoModel video;
    fill_pattern(video);
    video.set_cursor_position(0, test.cursor_row, test.cursor_column);
    // This is a copy, taken after the cursor is placed and before the action, so later changes to
    // the model do not reach it.
    Cells expected = video.cells();
    test.expect(expected);

    test.action(video);

    for (int index = 0; index < VideoModel::CELL_COUNT; ++index) {
        const Cell got = video.cells()[index];
        const Cell want = expected[index];
        // A mismatch does not stop the loop, so a misplaced write shows both the cell it missed
        // and the cell it hit.
        EXPECT_TRUE(got == want) << "cell (" << index / 80 << ", " << index % 80
                                 << "): " << int(got.character) << "/" << int(got.attr) << ", expected "
                                 << int(want.character) << "/" << int(want.attr);
    }
    // Row and column are compared as they were set, so positions off the screen, such as row 200,
    // must be kept unclipped.
    EXPECT_EQ(video.cursor_row(), test.cursor_row);
    EXPECT_EQ(video.cursor_column(), test.cursor_column);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenModel, ::testing::ValuesIn(screen_cases),
                         [](const auto& info) { return info.param.name; });

TEST(ScreenModelStart, IsABlankPageInAttribute7WithAVisibleCursorAtTheTopLeft)
{
    VideoModel video;
    for (const Cell& cell : video.cells())
        EXPECT_TRUE(cell == (Cell{' ', 7}));
    EXPECT_EQ(video.cursor_cell(), 0);
    EXPECT_TRUE(video.cursor_shown());
    EXPECT_EQ(VideoModel::MODE, 3);
}

// cell is the cell number expected from row and column, or -1 when that lies off the screen. It
// does not depend on the shape: a hidden cursor still has its cell.
struct CursorCase {
    uint8_t start, end, row, column;
    bool shown;
    int cell;
};

TEST(ScreenModelCursor, ShownWhenTheStartLineIsAboveTheEndLineAndOnTheScreen)
{
    // Shape 7/7 is hidden because the start line must be strictly less than the end line. Row 3,
    // column 82 is cell 322 and still shown, while row 24, column 80 is cell 2000, one past the
    // end, and gives -1.
    const CursorCase cases[] = {
        {6, 7, 0, 0, true, 0},     {11, 12, 24, 79, true, 1999}, {15, 0, 5, 5, false, 405},
        {7, 7, 5, 5, false, 405},  {32, 7, 5, 5, false, 405},    {6, 7, 3, 82, true, 322},
        {6, 7, 24, 80, false, -1}, {6, 7, 25, 0, false, -1},
    };
    for (const CursorCase& c : cases) {
        VideoModel video;
        video.set_cursor_shape(c.start, c.end);
        video.set_cursor_position(0, c.row, c.column);
        EXPECT_EQ(video.cursor_shown(), c.shown)
            << int(c.start) << "/" << int(c.end) << " at " << int(c.row) << "," << int(c.column);
        EXPECT_EQ(video.cursor_cell(), c.cell);
    }
}

TEST(ScreenModelCursor, OtherPagesKeepTheirOwnCursor)
{
    VideoModel video;
    video.set_cursor_position(0, 4, 9);
    // Page 2 gets its own position, and cursor_cell still answers for page 0.
    video.set_cursor_position(2, 20, 20);
    EXPECT_EQ(video.cursor_cell(), at(4, 9));
}

TEST(ScreenModelTeletype, WritesWithTheAttributeThereAndMovesOn)
{
    VideoModel video;
    video.set_cursor_position(0, 2, 79);
    // teletype is given no attribute, so this blank leaves 31 in the cell for it to pick up.
    video.write_char_attr(0, ' ', 31, 1);
    video.teletype('K');
    EXPECT_TRUE(video.cell(2, 79) == (Cell{'K', 31}));
    // Writing in column 79 carries the cursor to the start of the next row. The carriage return
    // then finds it already in column 0, and the line feed moves it down one row.
    EXPECT_EQ(video.cursor_cell(), at(3, 0));
    video.teletype('\r');
    video.teletype('\n');
    EXPECT_EQ(video.cursor_cell(), at(4, 0));
}

TEST(ScreenModelVideoMemory, IsCharacterThenAttributeRowByRow)
{
    VideoModel video;
    video.set_cursor_position(0, 1, 0);
    write(video, 0xC9, 0x1F, 1);
    const auto bytes = video.video_memory();
    // 2000 cells of two bytes each. Row 1, column 0 is cell 80, hence bytes 160 and 161.
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(bytes[0], ' ');
    EXPECT_EQ(bytes[1], 7);
    EXPECT_EQ(bytes[160], 0xC9);
    EXPECT_EQ(bytes[161], 0x1F);
}

// What the terminal front end is told to send.
class ScreenChanges : public ::testing::Test {
protected:
    // Drops whatever a new model has marked, so each test sees only the changes it makes.
    ScreenChanges() { video.clear_changes(); }
    VideoModel video;
};

TEST_F(ScreenChanges, RewritingTheSameCellsIsNoChange)
{
    // These are the cells, cursor position and visibility a new model already has, so a change is
    // judged by value and not by the call.
    write(video, ' ', 7, 2000);
    video.set_cursor_position(0, 0, 0);
    video.set_cursor_shape(6, 7);
    EXPECT_FALSE(video.changed());
}

TEST_F(ScreenChanges, EachRowReportsTheSpanOfItsChangedColumns)
{
    video.set_cursor_position(0, 3, 78);
    write(video, 'a', 7, 3);  // (3, 78), (3, 79), (4, 0)
    video.set_cursor_position(0, 3, 10);
    // A row keeps one span, not a list: columns 78 to 79 widen to 10 to 79, taking in the
    // untouched columns between.
    write(video, 'b', 7, 1);
    EXPECT_TRUE(video.changed());
    EXPECT_EQ(video.row_changes()[3].first, 10);
    EXPECT_EQ(video.row_changes()[3].last, 79);
    EXPECT_EQ(video.row_changes()[4].first, 0);
    EXPECT_EQ(video.row_changes()[4].last, 0);
    EXPECT_TRUE(video.row_changes()[5].empty());
    video.clear_changes();
    EXPECT_FALSE(video.changed());
    EXPECT_TRUE(video.row_changes()[3].empty());
}

TEST_F(ScreenChanges, AttributeAloneIsAChange)
{
    write(video, ' ', 0x17, 1);
    EXPECT_EQ(video.row_changes()[0].first, 0);
    EXPECT_EQ(video.row_changes()[0].last, 0);
}

TEST_F(ScreenChanges, ShownCursorMovesAndVisibilityAreChangesWithoutCells)
{
    video.set_cursor_position(0, 3, 4);
    EXPECT_TRUE(video.cursor_changed());
    // Cleared so that the next check can pass only through the change of shape.
    video.clear_changes();
    video.set_cursor_shape(15, 0);
    EXPECT_TRUE(video.cursor_changed());
    for (const auto& row : video.row_changes())
        EXPECT_TRUE(row.empty());
}

// The live screens move a hidden cursor thousands of times a second.
TEST_F(ScreenChanges, HiddenCursorMovesAndShapesOfTheSameVisibilityAreNoChange)
{
    // Hiding the cursor is itself a change, so it is done before the marks are cleared.
    video.set_cursor_shape(15, 0);
    video.clear_changes();
    video.set_cursor_position(0, 10, 10);
    video.set_cursor_shape(32, 0);
    EXPECT_FALSE(video.changed());
    // Going from hidden to shown counts, but 11/12 after 6/7 does not, as the cursor is visible
    // with both.
    video.set_cursor_shape(6, 7);
    EXPECT_TRUE(video.changed());
    video.clear_changes();
    video.set_cursor_shape(11, 12);
    EXPECT_FALSE(video.changed());
}

TEST_F(ScreenChanges, MarkAllChangedCoversEveryCell)
{
    // The fixture has cleared all marks, so the full spans come from this call alone.
    video.mark_all_changed();
    for (const auto& row : video.row_changes()) {
        EXPECT_EQ(row.first, 0);
        EXPECT_EQ(row.last, 79);
    }
}

}  // namespace
