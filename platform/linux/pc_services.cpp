// SPDX-License-Identifier: MIT
// The BIOS and DOS services of platform/pc.h (all but the port bus): page 0
// of the video adapter kept in a VideoModel and shown in the terminal, the
// keyboard buffer filled from the terminal.
#include "pc.h"

#include "host.h"
#include "pc_state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = FramePacing::Clock;

// The terminal follows video memory within one frame. A change waits a
// few milliseconds before it is sent, so that a screen being drawn goes out
// whole rather than as the blank page it starts from.
constexpr auto FRAME = std::chrono::milliseconds(16);
constexpr auto SETTLE = std::chrono::milliseconds(4);
// Video calls between two looks at the clock.
constexpr int CALLS_PER_CLOCK_READ = 64;
// Console status checks that find no key before each further one waits a
// moment for input, and how long that moment is.
constexpr int EMPTY_CHECKS_BEFORE_REST = 64;
constexpr int REST_MS = 2;

// The terminal, taken over at the first need. Taking it over counts as a
// change of the whole screen, which starts the settle time of the first
// frame.
Terminal& screen(Pc& pc)
{
    if (!pc.terminal) [[unlikely]] {
        pc.screen();
        pc.pacing.first_unshown_change = Clock::now();
    }
    return *pc.terminal;
}

void show_now(Pc& pc)
{
    Terminal& terminal = screen(pc);
    if (pc.video.changed()) {
        terminal.show();
        pc.pacing.last_show = Clock::now();
        pc.pacing.shown_once = true;
    }
}

void show_if_due(Pc& pc)
{
    if (!pc.video.changed())
        return;
    const Clock::time_point now = Clock::now();
    FramePacing& pacing = pc.pacing;
    if (now - pacing.first_unshown_change >= SETTLE && now - pacing.last_show >= FRAME) {
        screen(pc).show();
        pacing.last_show = now;
        pacing.shown_once = true;
    }
}

bool take_terminal_key(Pc& pc)
{
    const std::optional<uint16_t> word = screen(pc).read_key();
    if (!word)
        return false;
    pc.keys.typed.push_back(*word);
    pc.pacing.empty_checks = 0;
    return true;
}

// A video call takes the terminal over if need be, changes the model and
// lets the terminal catch up when a frame is due.
template <typename Change>
void video_call(Change change)
{
    Pc& p = pc();
    screen(p);
    const bool had_changes = p.video.changed();
    change(p);
    FramePacing& pacing = p.pacing;
    if (!had_changes && p.video.changed())
        pacing.first_unshown_change = Clock::now();
    if (++pacing.calls_since_clock_read < CALLS_PER_CLOCK_READ)
        return;
    pacing.calls_since_clock_read = 0;
    show_if_due(p);
}

}  // namespace

void host_set_cpu_release(bool on)
{
    pc().pacing.cpu_release = on;
}

void host_show_screen()
{
    show_now(pc());
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    video_call([&](Pc& p) { p.video.set_cursor_shape(start_line, end_line); });
}

void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column)
{
    video_call([&](Pc& p) { p.video.set_cursor_position(page, row, column); });
}

void bios_write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count)
{
    video_call([&](Pc& p) { p.video.write_char_attr(page, character, attr, count); });
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    video_call([&](Pc& p) { p.video.scroll_up(lines, attr, top, left, bottom, right); });
}

void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right)
{
    video_call([&](Pc& p) { p.video.scroll_down(lines, attr, top, left, bottom, right); });
}

void bios_teletype(uint8_t character, uint8_t /*colour: graphics modes only*/)
{
    video_call([&](Pc& p) {
        if (p.video.teletype(character))
            p.terminal->ring_bell();
    });
}

uint8_t bios_get_video_mode(void)
{
    video_call([](Pc&) {});
    return VideoModel::MODE;
}

uint16_t bios_read_key(void)
{
    Pc& p = pc();
    show_now(p);
    p.key_screens.asked(p.video);
    while (p.keys.typed.empty())
        if (!take_terminal_key(p))
            p.terminal->wait_for_input(-1);
    const uint16_t word = p.keys.typed.front();
    p.keys.typed.pop_front();
    p.key_screens.taken();
    return word;
}

uint8_t dos_input_ready(void)
{
    Pc& p = pc();
    screen(p);
    if (p.keys.held_scan_code >= 0)
        return 0xFF;
    p.key_screens.asked(p.video);
    if (!p.keys.typed.empty())
        return 0xFF;
    // A program that asks for keys has drawn its first screen.
    if (!p.pacing.shown_once)
        show_now(p);
    show_if_due(p);
    FramePacing& pacing = p.pacing;
    if (pacing.cpu_release && pacing.empty_checks >= EMPTY_CHECKS_BEFORE_REST) {
        // ncurses said "no key" last time, so it holds no input of its own:
        // only new terminal input (or a resize) can bring a key now.
        if (!p.terminal->wait_for_input(REST_MS))
            return 0;
    }
    if (take_terminal_key(p))
        return 0xFF;
    if (pacing.empty_checks < EMPTY_CHECKS_BEFORE_REST)
        ++pacing.empty_checks;
    return 0;
}

uint8_t dos_read_char_noecho(void)
{
    Pc& p = pc();
    if (p.keys.held_scan_code >= 0) {
        const uint8_t scan = uint8_t(p.keys.held_scan_code);
        p.keys.held_scan_code = -1;
        return scan;
    }
    const uint16_t word = bios_read_key();
    const uint8_t character = uint8_t(word & 0xFF);
    if (character == 0)
        p.keys.held_scan_code = word >> 8;
    return character;
}

void dos_write_stdout(const char* bytes, uint16_t length)
{
    pc();
    std::fflush(stdout);
    write_all_to_stdout(bytes, length);
}

void dos_exit(uint8_t status)
{
    std::exit(status);
}
