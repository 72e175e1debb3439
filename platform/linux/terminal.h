// SPDX-License-Identifier: MIT
// The terminal that shows the PC's screen and delivers its keys, through
// ncursesw. The PC record (pc_state.h) holds at most one, taken over at the
// first video or keyboard call.
#pragma once

#include "signal_guard.h"
#include "terminal_keys.h"
#include "video_model.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <termios.h>

class Terminal {
public:
    // Nothing is taken over yet.
    Terminal(VideoModel& video, CrashRestore& restore);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the terminal over, a signal then giving it back (see `restore`);
    // or returns why not in one line, leaving it as it was: standard input
    // and output must be a terminal under a UTF-8 locale with a known TERM.
    // The title names the program and `card` (none when empty) until release.
    // Draws nothing yet.
    std::string take_over(const std::string& card);

    // While the terminal is smaller than 80 x 25, shows a notice and waits
    // for it to grow (Ctrl-C quits); keys typed meanwhile join `keys`.
    void wait_until_big_enough(std::deque<uint16_t>& keys);

    // Sends the cells and cursor that changed in the video model since the
    // last call, and marks them sent.
    void show();
    void ring_bell();
    // A line of the host's own under the PC's 25 rows, drawn by the next
    // show() on a terminal that has a 26th row (none on one of 25); empty
    // for none. Cleared when the terminal is given back.
    void set_note(const std::string& note);
    bool note_pending() const { return note_changed_; }

    // The next key that has a BIOS word, without waiting; input without a
    // word is dropped, a resize is handled on the way.
    std::optional<uint16_t> read_key();
    // Waits up to timeout_us (-1: for ever) for terminal input, or for
    // other_fd (-1: none) to turn readable; false when the time ran out
    // with neither (nor a signal, such as a resize).
    bool wait_for_input(long timeout_us, int other_fd = -1);

    // Gives the terminal back: the last screen stays, the cursor goes where
    // the BIOS cursor is (on a new line unless that is column 0), modes,
    // colours, the title and a visible cursor are restored. Once only.
    void release();

private:
    void set_up_colours();
    void set_title(const char* term, const std::string& card);
    void prepare_emergency_restore();
    void handle_resize();
    void show_size_notice();
    void draw_note();

    VideoModel& video_;
    CrashRestore& restore_;
    KeyReader keys_;
    std::string title_end_;  // gives the user's title back
    bool released_ = true;   // until taken over
    termios saved_modes_{};
    bool modes_saved_ = false;
    bool too_small_ = false;
    bool starting_ = false;
    int cursor_visibility_ = -1;
    std::string note_;
    bool note_changed_ = false;  // not drawn yet
    // How each of the 256 attributes is drawn: ncurses attributes, pair.
    uint32_t cell_attrs_[256]{};
    short cell_pairs_[256]{};
};
