// SPDX-License-Identifier: MIT
// PXB7342_KEY_SCREENS (a host variable, see host.h): page 0 of video memory,
// 4000 bytes, appended to the file named there each time the program asks
// for a key for the first time since it last took one. A test compares
// these screens, key by key, with the same program's screens under DOS.
#pragma once

#include "video_model.h"

class KeyScreenLog {
public:
    KeyScreenLog() = default;
    KeyScreenLog(const KeyScreenLog&) = delete;
    KeyScreenLog& operator=(const KeyScreenLog&) = delete;
    ~KeyScreenLog();

    // The program asks for a key (reads one or asks whether one waits).
    void asked(const VideoModel& video);
    // The program took a key from the keyboard buffer.
    void taken() { asked_ = false; }

private:
    bool asked_ = false;
    bool opened_ = false;
    int fd_ = -1;
};
