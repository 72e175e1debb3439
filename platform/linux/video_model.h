// SPDX-License-Identifier: MIT
// Display page 0 of a colour text adapter in mode 3 (80 x 25), as the BIOS
// video service changes it. Pure data: nothing here knows about terminals.
//
// Cells are numbered row * 80 + column, also when the column is 80 or more,
// so a counted write runs on into the next row; cell numbers from 2000 on are
// not part of the screen and writes there are dropped. Writing a cell never
// moves the cursor.
#pragma once

#include <array>
#include <cstdint>

struct Cell {
    uint8_t character = ' ';
    uint8_t attr = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
};

class VideoModel {
public:
    static constexpr int COLUMNS = 80;
    static constexpr int ROWS = 25;
    static constexpr int CELL_COUNT = COLUMNS * ROWS;
    static constexpr uint8_t MODE = 3;

    // Columns [first, last] of one row that changed since the last
    // clear_changes(); empty when first > last.
    struct RowChange {
        int first = COLUMNS;
        int last = -1;
        bool empty() const { return first > last; }
    };

    // Teletype output of a character: writes it at the cursor with the
    // attribute already there and moves on, as the BIOS does; 7 rings
    // instead, 8, 10 and 13 move the cursor. Returns true for the bell.
    bool teletype(uint8_t character);

    void set_cursor_position(uint8_t page, uint8_t row, uint8_t column);
    void set_cursor_shape(uint8_t start_line, uint8_t end_line);
    void write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count);
    // Moves the window (top, left)-(bottom, right) up or down by `lines`,
    // blanking the lines that come free with attr; 0 lines, or more than
    // the window holds, blanks the whole window.
    void scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
    void scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);

    const Cell& cell(int row, int column) const { return cells_[row * COLUMNS + column]; }
    const std::array<Cell, CELL_COUNT>& cells() const { return cells_; }
    uint8_t cursor_row() const { return cursor_row_; }
    uint8_t cursor_column() const { return cursor_column_; }
    // The cell the cursor marks, or -1 when that is off the screen.
    int cursor_cell() const;
    uint8_t cursor_start_line() const { return cursor_start_; }
    uint8_t cursor_end_line() const { return cursor_end_; }
    bool cursor_shown() const { return cursor_start_ < cursor_end_ && cursor_cell() >= 0; }

    // Video memory as the adapter holds it: character, attribute, ...
    std::array<uint8_t, 2 * CELL_COUNT> video_memory() const;

    // Change tracking for whoever shows the page: cells that changed, and
    // the cursor when it was or is shown and moved, appeared or vanished.
    bool changed() const { return cells_changed_ || cursor_changed_; }
    bool cursor_changed() const { return cursor_changed_; }
    const std::array<RowChange, ROWS>& row_changes() const { return row_changes_; }
    void clear_changes();
    void mark_all_changed();

private:
    void put(int index, Cell value);
    void move_row_part(int from_row, int to_row, int left, int right);
    void blank_row_part(int row, int left, int right, uint8_t attr);
    struct Window {
        int top, left, bottom, right;
        bool empty() const { return top > bottom || left > right; }
    };
    static Window clip(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);

    std::array<Cell, CELL_COUNT> cells_{};
    uint8_t cursor_row_ = 0;
    uint8_t cursor_column_ = 0;
    uint8_t cursor_start_ = 6;
    uint8_t cursor_end_ = 7;
    std::array<RowChange, ROWS> row_changes_{};
    bool cells_changed_ = false;
    bool cursor_changed_ = false;
};
