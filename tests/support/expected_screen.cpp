// SPDX-License-Identifier: MIT
#include "expected_screen.h"

#include "cp437.h"

namespace pxb::test {

ExpectedScreen::ExpectedScreen()
{
    screen_.rows = 25;
    screen_.cols = 80;
    // The 25 x 80 cells must exist before fill runs, since put writes into them by index.
    screen_.cells.resize(2000);
    fill(0, 0, 24, 79, 7);
}

// Cells are stored row by row, and an index outside 0-1999 is dropped silently. The check is on
// the index, not on the column: (3, 80) gives 320, the cell (4, 0).
void ExpectedScreen::put(int row, int col, unsigned char code, int attr)
{
    int index = row * 80 + col;
    if (index < 0 || index >= 2000)
        return;
    e2e::Cell& cell = screen_.cells[index];
    // Code 0 is stored as a space, while the glyph is still looked up under the code as passed.
    cell.code = code == 0 ? 32 : code;
    cell.glyph = CP437_TO_UNICODE[code];
    cell.attr = static_cast<uint8_t>(attr);
    cell.fg_exact = true;
    cell.bg_exact = true;
}

// All four bounds are inclusive; a bottom above top, or a right before left, paints nothing.
ExpectedScreen& ExpectedScreen::fill(int top, int left, int bottom, int right, int attr)
{
    for (int row = top; row <= bottom; ++row)
        for (int col = left; col <= right; ++col)
            put(row, col, ' ', attr);
    return *this;
}

// The whole rectangle is filled first, then the frame is drawn over its outermost cells, so the
// order matters. The style indexes the table unchecked and must be 0-3.
ExpectedScreen& ExpectedScreen::box(int style, int top, int left, int bottom, int right, int attr)
{
    fill(top, left, bottom, right, attr);
    // top-left, top-right, bottom-left, bottom-right, top, bottom, left, right
    static const unsigned char frames[4][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC, 0xDB, 0xDB},
        {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3},
        {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA},
    };
    if (style == 0)
        return *this;
    const unsigned char* f = frames[style];
    // The edges leave out the corners, which have codes of their own: a box over columns 10-13
    // gets its edge code in 11 and 12.
    for (int col = left + 1; col < right; ++col) {
        put(top, col, f[4], attr);
        put(bottom, col, f[5], attr);
    }
    for (int row = top + 1; row < bottom; ++row) {
        put(row, left, f[6], attr);
        put(row, right, f[7], attr);
    }
    put(top, left, f[0], attr);
    put(top, right, f[1], attr);
    put(bottom, left, f[2], attr);
    put(bottom, right, f[3], attr);
    return *this;
}

ExpectedScreen& ExpectedScreen::text(int row, int col, std::string_view cp437, int attr)
{
    for (unsigned char c : cp437)
        put(row, col++, c, attr);
    return *this;
}

ExpectedScreen& ExpectedScreen::centered(int row, std::string_view cp437, int attr)
{
    // An odd remainder puts the extra blank on the right: 31 characters start at column (80 - 31)
    // / 2 = 24. The cast keeps the subtraction signed.
    return text(row, (80 - static_cast<int>(cp437.size())) / 2, cp437, attr);
}

::testing::AssertionResult left_for_the_shell(const ExpectedScreen& expected, const e2e::Screen& shown)
{
    ::testing::AssertionResult same = e2e::screens_equal(expected.screen(), shown);
    // A cell mismatch is reported first, with its own message; the cursor is looked at only when
    // the cells agree.
    if (!same)
        return same;
    if (!shown.cursor_visible || shown.cursor_row != 24 || shown.cursor_col != 0)
        return ::testing::AssertionFailure()
               << "cursor " << (shown.cursor_visible ? "visible" : "hidden") << " at (" << shown.cursor_row
               << ", " << shown.cursor_col << "), expected visible at (24, 0)";
    return ::testing::AssertionSuccess();
}

}  // namespace pxb::test
