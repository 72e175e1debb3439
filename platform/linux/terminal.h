// The terminal that shows the PC's screen and delivers its keys, through
// ncursesw. There is at most one, opened by the host at its first video or
// keyboard call.
#pragma once

#include "video_model.h"

#include <cstdint>
#include <optional>

class Terminal {
public:
    // Takes the terminal over or ends the program with host_fatal: standard
    // input and output must be a terminal of at least 80 x 25 under a UTF-8
    // locale. Draws nothing yet.
    explicit Terminal(VideoModel& video);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Sends the cells and cursor that changed in the video model since the
    // last call, and marks them sent.
    void show();
    void ring_bell();

    // The next key that has a BIOS word, without waiting; input without a
    // word is dropped, a resize is handled on the way.
    std::optional<uint16_t> read_key();
    // Waits up to timeout_ms (-1: for ever) for terminal input; false when
    // the time ran out with none (nor a signal, such as a resize).
    bool wait_for_input(int timeout_ms);

    // Gives the terminal back: the last screen stays, the cursor goes where
    // the BIOS cursor is (on a new line unless that is column 0), modes,
    // colours and a visible cursor are restored. Once only.
    void release();

    static Terminal* active() { return active_; }

private:
    void set_up_colours();
    void prepare_emergency_restore();
    void handle_resize();
    void show_size_notice();

    VideoModel& video_;
    bool released_ = false;
    bool too_small_ = false;
    int cursor_visibility_ = -1;
    static inline Terminal* active_ = nullptr;
};

// Signals and crashes while the terminal is taken over restore it and end
// the program with status 128 + the signal number.
void install_terminal_signal_handlers();

// Gives the terminal back to the shell if it was taken over (see
// Terminal::release). Safe to call at any time and more than once.
void release_terminal();
