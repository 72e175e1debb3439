// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cp437.h"

namespace pxb::e2e {

namespace {

// Appends one code point as one to four bytes, six bits in each byte after the first. U+2592 takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x16, 0x80 | 0x12, so E2 96 92.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Two digits of the low byte only: -1 would come out as "FF", so callers deal with negative values
// first.
std::string hex2(int v)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}
}  // namespace

// ---------------------------------------------------------------- screen

std::string cp437_to_utf8(std::string_view cp437)
{
    std::string out;
    // The bytes must be unsigned to serve as an index: as a signed char, 0xB1 would be negative
    // and not 177.
    for (unsigned char c : cp437)
        append_utf8(out, CP437_TO_UNICODE[c]);
    return out;
}

// Takes cells in reading order, so a run goes on into the next row and is cut at the end of the
// screen: on 25x80, five cells from (24, 78) give two characters.
std::string Screen::text(int row, int col, int length) const
{
    std::string out;
    for (int i = row * cols + col, end = i + length; i < end && i < rows * cols; ++i) {
        int code = cells[i].code;
        // Exactly one byte per cell, also for a glyph without a CP437 code, which becomes '?'.
        // find() relies on this to use a string offset as a cell position.
        out += static_cast<char>(code < 0 ? '?' : code);
    }
    return out;
}

// Covers the same cells as text() but keeps the glyphs themselves, so the result can have more
// bytes than cells.
std::string Screen::utf8(int row, int col, int length) const
{
    std::string out;
    for (int i = row * cols + col, end = i + length; i < end && i < rows * cols; ++i)
        append_utf8(out, cells[i].glyph);
    return out;
}

// Searches the screen as one long string, so a match may run over the end of a row. The result is
// row * cols + col: 164 is (2, 4) on 80 columns.
std::optional<int> Screen::find(std::string_view cp437) const
{
    std::string all = text(0, 0, rows * cols);
    std::string needle(cp437);
    // Code 0 looks like a blank and is sought as a space, the same rule as in cell_matches().
    std::replace(needle.begin(), needle.end(), '\0', ' ');
    auto at = all.find(needle);
    if (at == std::string::npos)
        return std::nullopt;
    return static_cast<int>(at);
}

std::string Screen::dump(int attr_first_row, int attr_last_row) const
{
    std::ostringstream out;
    out << "screen " << cols << "x" << rows << ", cursor (" << cursor_row << ", " << cursor_col << ") "
        << (cursor_visible ? "visible" : "hidden") << "\n";
    for (int r = 0; r < rows; ++r) {
        char label[16];
        std::snprintf(label, sizeof label, "%2d|", r);
        out << label << utf8(r, 0, cols) << "|\n";
    }
    // A negative first row leaves the attributes out. A last row below the screen is cut off.
    if (attr_first_row >= 0) {
        for (int r = attr_first_row; r <= attr_last_row && r < rows; ++r) {
            char label[24];
            std::snprintf(label, sizeof label, "attr %2d:", r);
            out << label;
            for (int c = 0; c < cols; ++c) {
                const Cell& cell = at(r, c);
                out << ' ' << (cell.fg_exact && cell.bg_exact ? hex2(cell.attr) : "??");
            }
            out << "\n";
        }
    }
    return out.str();
}

namespace {

std::string describe_cell(const Cell& cell)
{
    std::string out = "code " + (cell.code < 0 ? std::string("none") : hex2(cell.code)) + " '";
    append_utf8(out, cell.glyph);
    out += "' attr " + hex2(cell.attr);
    if (!cell.fg_exact || !cell.bg_exact)
        out += std::string(" (") + (cell.fg_exact ? "" : "fg ") + (cell.bg_exact ? "" : "bg ") +
               "not a CGA colour)";
    return out;
}

// Expected code 0 also means a blank, and a negative attr accepts any colours. Otherwise both
// colours must be exact, since an inexact cell must not pass by a chance match of attr.
bool cell_matches(const Cell& cell, int code, int attr)
{
    if (code == 0)
        code = 32;
    if (cell.code != code)
        return false;
    if (attr < 0)
        return true;
    return cell.fg_exact && cell.bg_exact && cell.attr == static_cast<uint8_t>(attr);
}

::testing::AssertionResult cells_are(const Screen& screen, const std::vector<int>& where,
                                     const std::vector<int>& codes, int attr, const std::string& what)
{
    std::ostringstream diffs;
    int bad = 0;
    for (size_t i = 0; i < where.size(); ++i) {
        int pos = where[i];
        // A position past the end counts as a difference and is not used as an index.
        if (pos >= screen.rows * screen.cols) {
            if (bad++ < 20)
                diffs << "  cell " << pos << " is off the screen\n";
            continue;
        }
        const Cell& cell = screen.cells[pos];
        if (!cell_matches(cell, codes[i], attr)) {
            // Every difference is counted, but only the first 20 are listed, so a wholly wrong
            // screen still gives a readable message.
            if (bad++ < 20) {
                diffs << "  (" << pos / screen.cols << ", " << pos % screen.cols
                      << "): " << describe_cell(cell) << ", expected code " << hex2(codes[i]);
                if (attr >= 0)
                    diffs << " attr " << hex2(attr);
                diffs << "\n";
            }
        }
    }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    // Both callers build the positions in ascending order, so the first and last give the range of
    // rows. max() avoids a division by zero on a screen without columns. The dump shows attributes
    // for at most four rows.
    int first_row = where.empty() ? 0 : where.front() / std::max(screen.cols, 1);
    int last_row = where.empty() ? 0 : where.back() / std::max(screen.cols, 1);
    return ::testing::AssertionFailure()
           << what << ": " << bad << " cell(s) differ\n"
           << diffs.str() << screen.dump(first_row, std::min(last_row, first_row + 3));
}

}  // namespace

::testing::AssertionResult region_is(const Screen& screen, int row, int col, std::string_view cp437, int attr)
{
    // Each byte gets the next position in reading order, so text that passes the right edge is
    // expected to go on in the next row.
    std::vector<int> where, codes;
    for (size_t i = 0; i < cp437.size(); ++i) {
        where.push_back(row * screen.cols + col + static_cast<int>(i));
        // Unsigned, to match the codes in the cells, where 0xB1 is 177.
        codes.push_back(static_cast<unsigned char>(cp437[i]));
    }
    std::string what(1, '"');
    what += cp437_to_utf8(cp437);
    what += "\" at (";
    what += std::to_string(row);
    what += ", ";
    what += std::to_string(col);
    what += ')';
    if (attr >= 0)
        what += " in attr " + std::to_string(attr);
    return cells_are(screen, where, codes, attr, what);
}

::testing::AssertionResult area_is(const Screen& screen, int top, int left, int bottom, int right, int code,
                                   int attr)
{
    // Both corners are included: (1, 0)-(24, 79) on 80 columns is 24 * 80 = 1920 cells. If bottom
    // is above top no cell is checked and the result is success.
    std::vector<int> where, codes;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            where.push_back(r * screen.cols + c);
            codes.push_back(code);
        }
    return cells_are(screen, where, codes, attr,
                     "area (" + std::to_string(top) + ", " + std::to_string(left) + ")-(" +
                         std::to_string(bottom) + ", " + std::to_string(right) + ")");
}

::testing::AssertionResult screens_equal(const Screen& expected, const Screen& actual)
{
    // Must come first: the loop below uses one index, taken from the expected size, for both
    // screens.
    if (expected.rows != actual.rows || expected.cols != actual.cols)
        return ::testing::AssertionFailure() << "screen sizes differ: " << expected.cols << "x"
                                             << expected.rows << " and " << actual.cols << "x" << actual.rows;
    std::ostringstream diffs;
    int bad = 0;
    for (int i = 0; i < expected.rows * expected.cols; ++i) {
        const Cell& e = expected.cells[i];
        const Cell& a = actual.cells[i];
        // Glyphs and cursor are not compared, so two different glyphs that both lack a CP437 code
        // count as equal.
        if (e.code != a.code || e.attr != a.attr || e.fg_exact != a.fg_exact || e.bg_exact != a.bg_exact) {
            if (bad++ < 20)
                diffs << "  (" << i / expected.cols << ", " << i % expected.cols << "): " << describe_cell(a)
                      << ", expected " << describe_cell(e) << "\n";
        }
    }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " cell(s) differ\n"
                                         << diffs.str() << "expected:\n"
                                         << expected.dump() << "actual:\n"
                                         << actual.dump();
}

// ---------------------------------------------------------------- keys

std::string_view key_name(Key key)
{
    // Indexed by the value of the Key, so the names must stay in the order of the enumerators; a
    // key added there needs its name at the same place here.
    static constexpr std::string_view names[] = {
        "Esc",  "Tab",  "Enter", "Space", "Backspace", "F1",   "F2",   "F3",  "F4",
        "F5",   "F6",   "F7",    "F8",    "F9",        "F10",  "F11",  "F12", "Up",
        "Down", "Left", "Right", "Home",  "End",       "PgUp", "PgDn", "Ins", "Del",
    };
    return names[static_cast<int>(key)];
}

// ---------------------------------------------------------------- exit status

std::string ExitStatus::describe() const
{
    switch (kind) {
    case Kind::Running:
        return "still running";
    case Kind::Exited:
        return "exit status " + std::to_string(value);
    case Kind::Signalled:
        // strsignal may reuse its buffer, so its text is copied into the result at once.
        return std::string("killed by signal ") + std::to_string(value) + " (" + strsignal(value) + ")";
    case Kind::TimedOut:
        return "did not end before the timeout";
    }
    return "?";
}

// GoogleTest prints values through this operator, so a failed comparison shows the description and
// not raw bytes.
std::ostream& operator<<(std::ostream& out, const ExitStatus& status)
{
    return out << status.describe();
}

}  // namespace pxb::e2e
