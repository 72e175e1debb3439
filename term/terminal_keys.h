// SPDX-License-Identifier: MIT
// Key sequences that ncurses is taught on top of the terminal's terminfo
// entry: those some terminals send whatever the entry says (tmux and screen
// in particular), the numeric keypad in application mode, xterm-style
// modified keys, and Alt+letter or Alt+digit; and the reading of keys as
// BIOS words on top of ncurses.
#pragma once

#include <cstdint>
#include <cwchar>
#include <optional>

// Binds every such sequence that the entry leaves free, and the keypad's
// whatever it says (the Linux console's operator keys differ). Needs the
// terminal opened with newterm.
void define_missing_keys(bool linux_console);

// A press of the first mouse button, at a cell of the screen.
struct MouseClick {
    int row;
    int column;
};

// Reads stdscr's input (in nodelay mode) as BIOS words. Sequences ncurses
// knows give their keys; ESC alone is Esc; ESC and a printable character
// is Alt with that key (its Alt word, or nothing); any other sequence
// (ESC [ ... final byte, ESC O and a character, ESC ] ... BEL or ESC \, and
// their 8-bit forms) is read whole and dropped.
class KeyReader {
public:
    // With `mouse`, the program has turned ncurses' mouse reporting on: a
    // report is a click (or nothing) rather than bytes to skip.
    explicit KeyReader(bool mouse = false) : mouse_(mouse) {}

    // The next word, without waiting but for the rest of a sequence; none
    // when no key waits, when a resize came (resized is then set) or when
    // a click came (take_click then has it).
    std::optional<uint16_t> next(bool& resized);
    // The click that ended the last next(), once.
    std::optional<MouseClick> take_click();

private:
    void skip_control_sequence();
    void skip_string();
    void skip_mouse_report();

    bool mouse_ = false;
    std::optional<MouseClick> click_;

    bool pending_ = false;     // an input read ahead, to be taken next
    int pending_status_ = -1;  // as wget_wch returns it
    wint_t pending_code_ = 0;
};
