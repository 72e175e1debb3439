// SPDX-License-Identifier: MIT
// A recording PC for unit tests: every call of platform/pc.h is kept in
// order, with its registers, and applied to the Linux host's video adapter
// model, so tests can check both the calls and the cells.
#pragma once

#include "video_model.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fake_pc {

enum class Call {
    set_cursor_shape,     // a = start, b = end
    set_cursor_position,  // a = page, b = row, c = column
    write_char_attr,      // a = page, b = character, c = attr, count
    scroll_up,            // a = lines, b = attr, c..f = top, left, bottom, right
    scroll_down,
    teletype,  // a = character, b = colour
    get_video_mode,
    read_key,
    input_ready,
    read_char_noecho,
    write_stdout,
    port_in,   // count = port, a = value read
    port_out,  // count = port, a = value
};

struct Record {
    Call call;
    uint8_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    uint16_t count = 0;
};

using Cell = ::Cell;

struct State {
    std::vector<Record> calls;
    VideoModel video;
    uint8_t video_mode = 3;
    std::deque<uint16_t> keys;
    std::function<uint8_t(uint16_t)> port_reader;  // unset: the bus reads 0xFF
    std::string standard_output;
};

// Starts afresh: no calls, screen of code 0 / attribute 0, cursor home.
State& reset();
State& state();

// Only the calls of one kind, and the port accesses as "W 0x2CA 0x0F" lines.
std::vector<Record> calls_of(Call kind);
std::vector<std::string> port_trace();
void clear_calls();

Cell cell(int row, int column);
// Characters of a row, columns first..last, as a string of CP437 bytes.
std::string row_text(int row, int first = 0, int last = 79);

}  // namespace fake_pc
