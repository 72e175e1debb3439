// SPDX-License-Identifier: MIT
// The BIOS and DOS services and the port I/O of platform/pc.h: page 0 of the
// video adapter kept in a VideoModel and shown in the terminal, the keyboard
// buffer filled from the terminal, the port bus.
#include "pc.h"

#include "host.h"
#include "jumper_note.h"
#include "pc_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>

namespace {

using Clock = FramePacing::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// When the terminal catches up with video memory. A burst of drawing goes
// out as one frame, and a change goes out as soon as the drawing is done:
//  - when the program asks for a key or for the console status: it has
//    drawn what it meant to show;
//  - when it has gone on with port accesses for IDLE_GAP without drawing
//    (FIRST_FRAME_GAP before its first frame). A gap in which the thread
//    was preempted is no sign of a finished drawing: the gap then starts
//    again;
//  - a console status check sends at most one frame every
//    MIN_FRAME_INTERVAL, so that a screen redrawn as fast as the program
//    can does not flood the terminal; a lone change never waits for it.
constexpr auto IDLE_GAP = microseconds(500);
constexpr auto FIRST_FRAME_GAP = milliseconds(20);
constexpr auto MIN_FRAME_INTERVAL = milliseconds(4);
// Console status checks that find no key before each further one rests
// until a key, a change of the card (where the card tells its changes, as
// the simulated card does) or a timeout; after a check that sent a frame,
// the next one rests already. The real card tells nothing: it is
// looked at every REAL_CARD_LOOK, which keeps an input change within about
// one look and a frame of the screen, well inside one 60 Hz display frame.
constexpr int EMPTY_CHECKS_BEFORE_REST = 64;
constexpr auto CARD_EVENT_TIMEOUT = milliseconds(100);
constexpr auto REAL_CARD_LOOK = milliseconds(10);

long preemptions()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// The terminal, taken over at the first need. Taking it over counts as a
// change of the whole screen.
Terminal& screen(Pc& pc)
{
    if (!pc.terminal) [[unlikely]] {
        pc.screen();
        pc.pacing.drawing = true;
        pc.pacing.video_calls = 1;
    }
    return *pc.terminal;
}

// While a step that names a jumper setting is on the screen, the line under
// it follows the card's jumpers this often as the program waits for a key.
constexpr microseconds JUMPER_LOOK = milliseconds(100);

// The line under the screen on a card that tells its jumpers (see
// jumper_note.h): the screen is read again only when it has changed. True
// while a step that names a jumper setting is shown.
bool update_jumper_note(Pc& pc, Terminal& terminal)
{
    static std::optional<card_facts::DaRange> wanted;
    if (!pc.ports.da_jumpers)
        return false;
    if (pc.video.changed())
        wanted = step_jumper(pc.video);
    if (!wanted) {
        terminal.set_note("");
        return false;
    }
    uint8_t jumpers[6];
    pc.ports.da_jumpers(jumpers);
    terminal.set_note(jumper_note(*wanted, jumpers));
    return true;
}

void show_now(Pc& pc)
{
    Terminal& terminal = screen(pc);
    update_jumper_note(pc, terminal);
    if (pc.video.changed() || terminal.note_pending()) {
        terminal.show();
        pc.pacing.last_show = Clock::now();
        pc.pacing.shown_once = true;
    }
    pc.pacing.drawing = false;
    pc.pacing.video_calls = 0;
}

// A change goes out at a console status check unless the last frame went
// out less than MIN_FRAME_INTERVAL ago; then it goes out when that is over,
// returned here.
std::optional<Clock::time_point> show_at_status_check(Pc& pc)
{
    if (!pc.video.changed())
        return std::nullopt;
    const Clock::time_point due = pc.pacing.last_show + MIN_FRAME_INTERVAL;
    if (pc.pacing.shown_once && Clock::now() < due)
        return due;
    show_now(pc);
    return std::nullopt;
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

// A video call takes the terminal over if need be, and changes the model.
template <typename Change>
void video_call(Change change)
{
    Pc& p = pc();
    screen(p);
    change(p);
    if (p.video.changed()) {
        p.pacing.drawing = true;
        ++p.pacing.video_calls;
    }
}

// Waits for a key, a change of the card or the timeout, whichever comes
// first, until `due` at the latest; false when the time ran out.
bool rest(Pc& p, std::optional<Clock::time_point> due)
{
    const PortBackend& ports = p.ports;
    const int card_fd = ports.begin_wait ? ports.begin_wait() : -1;
    if (card_fd == CHANGED_ALREADY) {
        ports.end_wait();
        return true;
    }
    microseconds timeout = card_fd >= 0 ? CARD_EVENT_TIMEOUT : REAL_CARD_LOOK;
    if (due)
        timeout = std::min(timeout, std::chrono::ceil<microseconds>(*due - Clock::now()));
    const bool woken = p.terminal->wait_for_input(std::max(timeout.count(), 0L), card_fd);
    if (ports.end_wait)
        ports.end_wait();
    return woken;
}

}  // namespace

void show_after_drawing(Pc& p)
{
    FramePacing& pacing = p.pacing;
    if (!p.video.changed()) {
        pacing.drawing = false;
        return;
    }
    const Clock::time_point now = Clock::now();
    if (pacing.video_calls != 0) {
        // Drawn since the last look: the gap starts now.
        pacing.video_calls = 0;
        pacing.gap_start = now;
        pacing.preemptions_at_start = preemptions();
        return;
    }
    if (now - pacing.gap_start < (pacing.shown_once ? Clock::duration(IDLE_GAP) : FIRST_FRAME_GAP))
        return;
    if (const long now_preempted = preemptions(); now_preempted != pacing.preemptions_at_start) {
        pacing.preemptions_at_start = now_preempted;
        pacing.gap_start = now;
        return;
    }
    show_now(p);
}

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
    const bool jumper_step = update_jumper_note(p, *p.terminal);
    while (p.keys.typed.empty()) {
        if (take_terminal_key(p))
            continue;
        if (!jumper_step) {
            p.terminal->wait_for_input(-1);
        } else if (!p.terminal->wait_for_input(JUMPER_LOOK.count())) {
            update_jumper_note(p, *p.terminal);
            p.terminal->show();
        }
    }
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
    const bool drawn = p.video.changed();
    const std::optional<Clock::time_point> due = show_at_status_check(p);
    FramePacing& pacing = p.pacing;
    const bool shown = drawn && !p.video.changed();
    if (pacing.cpu_release && pacing.empty_checks >= EMPTY_CHECKS_BEFORE_REST) {
        // ncurses said "no key" last time, so it holds no input of its own:
        // only new terminal input (or a resize) can bring a key now.
        const bool woken = rest(p, due);
        if (due)
            show_at_status_check(p);
        if (!woken)
            return 0;
    }
    if (take_terminal_key(p))
        return 0xFF;
    if (shown)
        // The program has shown what it drew and found no key: the next
        // check that finds none rests at once. Checking on meanwhile would
        // keep this CPU from the kernel's work that hands the frame to the
        // terminal.
        pacing.empty_checks = EMPTY_CHECKS_BEFORE_REST;
    else if (pacing.empty_checks < EMPTY_CHECKS_BEFORE_REST)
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

// ---- x86 port I/O: the bus, after the screen has caught up with drawing ----

uint8_t port_in(uint16_t port)
{
    Pc& p = pc();
    if (p.pacing.drawing) [[unlikely]]
        show_after_drawing(p);
    return p.ports.read(port);
}

void port_out(uint16_t port, uint8_t value)
{
    Pc& p = pc();
    if (p.pacing.drawing) [[unlikely]]
        show_after_drawing(p);
    p.ports.write(port, value);
}
