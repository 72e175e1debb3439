// SPDX-License-Identifier: MIT
#include "fake_pc.h"

#include <cstdio>

#include "pc.h"

namespace fake_pc {

namespace {

// The one state behind both halves of the fake: the platform functions log into it and act on its
// screen, keys and output, and the fake_pc functions let a test prepare and inspect it. It lasts
// from test to test until reset is called.
State the_state;

void record(Record r)
{
    the_state.calls.push_back(r);
}

}  // namespace

// The new state is assigned into the same object, so references from earlier calls of reset or
// state stay valid and see the fresh contents.
State& reset()
{
    the_state = State{};
    // Code 0 in attribute 0 everywhere, so that every cell a test sees
    // drawn was drawn.
    the_state.video.write_char_attr(0, 0, 0, VideoModel::CELL_COUNT);
    // The fill above is preparation, so it must not show among the changes of the program under
    // test.
    the_state.video.clear_changes();
    return the_state;
}

State& state()
{
    return the_state;
}

std::vector<Record> calls_of(Call kind)
{
    std::vector<Record> found;
    for (const Record& r : the_state.calls)
        if (r.call == kind)
            found.push_back(r);
    return found;
}

// For port calls the record holds the port in count and the value in a: a port_out with count
// 0x2CA and a 0x0F becomes "W 0x2CA 0x0F". Calls of other kinds are skipped.
std::vector<std::string> port_trace()
{
    std::vector<std::string> trace;
    for (const Record& r : the_state.calls) {
        if (r.call != Call::port_in && r.call != Call::port_out)
            continue;
        char line[32];
        std::snprintf(line, sizeof line, "%c 0x%03X 0x%02X", r.call == Call::port_in ? 'R' : 'W', r.count,
                      r.a);
        trace.push_back(line);
    }
    return trace;
}

// Forgets only the log; the screen, the waiting keys and the standard output stay as they are.
void clear_calls()
{
    the_state.calls.clear();
}

Cell cell(int row, int column)
{
    return the_state.video.cell(row, column);
}

// Both ends are inclusive. An undrawn cell after reset gives a null byte in the string, not a
// space.
std::string row_text(int row, int first, int last)
{
    std::string text;
    for (int column = first; column <= last; ++column)
        text += static_cast<char>(cell(row, column).character);
    return text;
}

}  // namespace fake_pc

using fake_pc::Call;
using fake_pc::the_state;

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    fake_pc::record({Call::set_cursor_shape, start_line, end_line});
    the_state.video.set_cursor_shape(start_line, end_line);
}

void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column)
{
    fake_pc::record({Call::set_cursor_position, page, row, column});
    the_state.video.set_cursor_position(page, row, column);
}

void bios_write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count)
{
    // The zeros fill d, e and f, so that the repeat count lands in the 16-bit count field.
    fake_pc::record({Call::write_char_attr, page, character, attr, 0, 0, 0, count});
    the_state.video.write_char_attr(page, character, attr, count);
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    fake_pc::record({Call::scroll_up, lines, attr, top, left, bottom, right});
    the_state.video.scroll_up(lines, attr, top, left, bottom, right);
}

void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    fake_pc::record({Call::scroll_down, lines, attr, top, left, bottom, right});
    the_state.video.scroll_down(lines, attr, top, left, bottom, right);
}

// The colour is kept in the record only; the screen model gets just the character.
void bios_teletype(uint8_t character, uint8_t colour)
{
    fake_pc::record({Call::teletype, character, colour});
    the_state.video.teletype(character);
}

uint8_t bios_get_video_mode(void)
{
    fake_pc::record({Call::get_video_mode});
    return the_state.video_mode;
}

uint16_t bios_read_key(void)
{
    fake_pc::record({Call::read_key});
    if (the_state.keys.empty())
        return 0;  // a real BIOS would wait; tests never let it
    uint16_t key = the_state.keys.front();
    the_state.keys.pop_front();
    return key;
}

// Looks at the queue without taking the key, so a following read still gets it.
uint8_t dos_input_ready(void)
{
    fake_pc::record({Call::input_ready});
    return the_state.keys.empty() ? 0 : 0xFF;
}

// Takes from the same queue as bios_read_key but returns only the low byte, and the high byte is
// gone with it: key 0x1C0D gives 0x0D. An empty queue gives 0.
uint8_t dos_read_char_noecho(void)
{
    fake_pc::record({Call::read_char_noecho});
    if (the_state.keys.empty())
        return 0;
    uint16_t key = the_state.keys.front();
    the_state.keys.pop_front();
    return static_cast<uint8_t>(key & 0xFF);
}

// The record marks only that the call happened; the bytes go to standard_output, by length and not
// up to a null.
void dos_write_stdout(const char* bytes, uint16_t length)
{
    fake_pc::record({Call::write_stdout});
    the_state.standard_output.append(bytes, length);
}

// Ends the whole test process at once and leaves no record.
void dos_exit(uint8_t status)
{
    std::exit(status);
}

// The value is fetched before the call is recorded, so the log holds exactly what the caller
// receives.
uint8_t port_in(uint16_t port)
{
    uint8_t value = the_state.port_reader ? the_state.port_reader(port) : 0xFF;
    fake_pc::record({Call::port_in, value, 0, 0, 0, 0, 0, port});
    return value;
}

// A write is only logged; it does not change what port_in returns unless the test's port_reader
// looks at the log.
void port_out(uint16_t port, uint8_t value)
{
    fake_pc::record({Call::port_out, value, 0, 0, 0, 0, 0, port});
}
