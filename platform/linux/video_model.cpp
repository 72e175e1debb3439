// SPDX-License-Identifier: MIT
#include "video_model.h"

#include <algorithm>

void VideoModel::put(int index, Cell value)
{
    Cell& cell = cells_[index];
    // An equal cell leaves no mark, so redrawing the same text sends nothing to the terminal.
    if (cell == value)
        return;
    cell = value;
    RowChange& change = row_changes_[index / COLUMNS];
    const int column = index % COLUMNS;
    // One span per row, widened to hold each change: after columns 10 and 70 it runs from 10 to
    // 70, unchanged cells between included.
    change.first = std::min(change.first, column);
    change.last = std::max(change.last, column);
    cells_changed_ = true;
}

void VideoModel::set_cursor_position(uint8_t page, uint8_t row, uint8_t column)
{
    if (page != 0 || (row == cursor_row_ && column == cursor_column_))
        return;
    // Taken before the move, so that a cursor which the move itself hides is still reported as
    // changed.
    const bool was_shown = cursor_shown();
    cursor_row_ = row;
    cursor_column_ = column;
    // A hidden cursor can move freely: nothing to show.
    if (was_shown || cursor_shown())
        cursor_changed_ = true;
}

void VideoModel::set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    if (start_line == cursor_start_ && end_line == cursor_end_)
        return;
    const bool was_shown = cursor_shown();
    cursor_start_ = start_line;
    cursor_end_ = end_line;
    // A terminal shows a cursor or none; the shape itself it cannot show.
    if (was_shown != cursor_shown())
        cursor_changed_ = true;
}

int VideoModel::cursor_cell() const
{
    // With 80 columns and 25 rows, row 24 and column 79 give 1999, the last cell; row 25 gives
    // 2000 or more, so -1.
    const int index = cursor_row_ * COLUMNS + cursor_column_;
    return index < CELL_COUNT ? index : -1;
}

void VideoModel::write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count)
{
    if (page != 0)
        return;
    const int start = cursor_row_ * COLUMNS + cursor_column_;
    // The run goes on over row ends but stops at the end of the screen: from cell 1990, a count of
    // 20 writes 10 cells. A cursor past the end writes none. The cursor stays where it is.
    const int end = std::min(start + int{count}, CELL_COUNT);
    for (int index = start; index < end; ++index)
        put(index, Cell{character, attr});
}

VideoModel::Window VideoModel::clip(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    // Only bottom and right are limited. A top of 30 then lies below a bottom of 24, so callers
    // ask empty() before using the window.
    return Window{top, left, std::min<int>(bottom, ROWS - 1), std::min<int>(right, COLUMNS - 1)};
}

void VideoModel::move_row_part(int from_row, int to_row, int left, int right)
{
    for (int column = left; column <= right; ++column)
        put(to_row * COLUMNS + column, cells_[from_row * COLUMNS + column]);
}

void VideoModel::blank_row_part(int row, int left, int right, uint8_t attr)
{
    for (int column = left; column <= right; ++column)
        put(row * COLUMNS + column, Cell{' ', attr});
}

void VideoModel::scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                           uint8_t right)
{
    const Window w = clip(top, left, bottom, right);
    if (w.empty())
        return;
    const int height = w.bottom - w.top + 1;
    // Zero lines, or more than the window holds, blank the whole window.
    const int shift = (lines == 0 || lines > height) ? height : lines;
    // Goes from the top down, so each row is read before it is overwritten. In rows 5 to 14 with a
    // shift of 3, rows 5 to 11 take rows 8 to 14, and 12 to 14 are blanked.
    for (int row = w.top; row <= w.bottom - shift; ++row)
        move_row_part(row + shift, row, w.left, w.right);
    for (int row = w.bottom - shift + 1; row <= w.bottom; ++row)
        blank_row_part(row, w.left, w.right, attr);
}

void VideoModel::scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                             uint8_t right)
{
    const Window w = clip(top, left, bottom, right);
    if (w.empty())
        return;
    const int height = w.bottom - w.top + 1;
    const int shift = (lines == 0 || lines > height) ? height : lines;
    // Goes from the bottom up, the reverse of scroll_up, as the rows now move down and each source
    // must be read first.
    for (int row = w.bottom; row >= w.top + shift; --row)
        move_row_part(row - shift, row, w.left, w.right);
    for (int row = w.top; row < w.top + shift; ++row)
        blank_row_part(row, w.left, w.right, attr);
}

bool VideoModel::teletype(uint8_t character)
{
    // The stored cursor may lie outside the screen; limiting it here keeps the cell index below in
    // range.
    int row = std::min<int>(cursor_row_, ROWS - 1);
    int column = std::min<int>(cursor_column_, COLUMNS - 1);
    switch (character) {
    case 7:
        // Tells the caller to ring the bell; the cursor and cells are untouched.
        return true;
    case 8:
        // Backspace only moves, erasing nothing, and stops at column 0 instead of going back a
        // row.
        column = std::max(column - 1, 0);
        break;
    case 13:
        column = 0;
        break;
    case 10:
        ++row;
        break;
    default:
        put(row * COLUMNS + column, Cell{character, cells_[row * COLUMNS + column].attr});
        // The wrap comes right after the last column is written, so a character in the bottom
        // right corner scrolls at once.
        if (++column == COLUMNS) {
            column = 0;
            ++row;
        }
    }
    if (row == ROWS) {
        // The line that comes free takes the attribute under the cursor.
        scroll_up(1, cells_[(ROWS - 1) * COLUMNS + column].attr, 0, 0, ROWS - 1, COLUMNS - 1);
        row = ROWS - 1;
    }
    set_cursor_position(0, uint8_t(row), uint8_t(column));
    return false;
}

std::array<uint8_t, 2 * VideoModel::CELL_COUNT> VideoModel::video_memory() const
{
    std::array<uint8_t, 2 * CELL_COUNT> bytes{};
    for (int index = 0; index < CELL_COUNT; ++index) {
        // Two bytes a cell, character first: cell 1 fills bytes 2 and 3.
        bytes[2 * index] = cells_[index].character;
        bytes[2 * index + 1] = cells_[index].attr;
    }
    return bytes;
}

void VideoModel::clear_changes()
{
    row_changes_.fill(RowChange{});
    cells_changed_ = false;
    cursor_changed_ = false;
}

void VideoModel::mark_all_changed()
{
    row_changes_.fill(RowChange{0, COLUMNS - 1});
    cells_changed_ = true;
    cursor_changed_ = true;
}
