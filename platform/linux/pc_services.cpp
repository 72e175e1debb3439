// The BIOS and DOS services of platform/pc.h (all but the port bus): page 0
// of the video adapter kept in a VideoModel and shown in the terminal, the
// keyboard buffer filled from the terminal.
#include "pc.h"

#include "host.h"
#include "terminal.h"
#include "video_model.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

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

struct Host {
    VideoModel video;
    std::optional<Terminal> terminal;
    std::deque<uint16_t> keys; // typed ahead, oldest first
    int held_scan_code = -1;   // second byte of an extended key read by DOS 07h
    Clock::time_point last_show{};
    Clock::time_point first_unshown_change{};
    int calls_since_clock_read = 0;
    int empty_checks = 0;
    bool cpu_release = true;

    Terminal& screen()
    {
        if (!terminal)
            terminal.emplace(video);
        return *terminal;
    }

    void show_now()
    {
        screen();
        if (video.changed()) {
            terminal->show();
            last_show = Clock::now();
        }
    }

    void show_if_due()
    {
        if (!video.changed())
            return;
        const Clock::time_point now = Clock::now();
        if (now - first_unshown_change >= SETTLE && now - last_show >= FRAME) {
            screen().show();
            last_show = now;
        }
    }

    // Every video call: the model before the call had unshown changes or not.
    void after_video_call(bool had_changes)
    {
        if (!had_changes && video.changed())
            first_unshown_change = Clock::now();
        if (++calls_since_clock_read < CALLS_PER_CLOCK_READ)
            return;
        calls_since_clock_read = 0;
        show_if_due();
    }

    bool take_terminal_key()
    {
        const std::optional<uint16_t> word = screen().read_key();
        if (!word)
            return false;
        keys.push_back(*word);
        empty_checks = 0;
        return true;
    }
};

// Never destroyed: the exit handler below still needs it.
Host& host()
{
    static Host* const instance = new Host;
    return *instance;
}

void write_screen_dump(const VideoModel& video)
{
    const char* path = std::getenv("PXB7342_SCREEN_DUMP");
    if (path == nullptr || *path == '\0')
        return;
    const auto bytes = video.video_memory();
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    const int error = errno;
    if (fd >= 0)
        close(fd);
    if (!written)
        std::fprintf(stderr, "%s: cannot write the screen dump %s: %s\n",
                     program_invocation_short_name, path, std::strerror(error));
}

void at_program_end()
{
    Host& h = host();
    if (h.terminal)
        h.terminal->show();
    release_terminal();
    write_screen_dump(h.video);
}

[[maybe_unused]] const bool exit_handler_registered = std::atexit(at_program_end) == 0;

} // namespace

void host_set_cpu_release(bool on)
{
    host().cpu_release = on;
}

void host_show_screen()
{
    host().show_now();
}

namespace {

// A video call takes the terminal over if need be, changes the model and
// lets the terminal catch up when a frame is due.
template <typename Change>
void video_call(Change change)
{
    Host& h = host();
    h.screen();
    const bool had_changes = h.video.changed();
    change(h);
    h.after_video_call(had_changes);
}

} // namespace

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    video_call([&](Host& h) { h.video.set_cursor_shape(start_line, end_line); });
}

void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column)
{
    video_call([&](Host& h) { h.video.set_cursor_position(page, row, column); });
}

void bios_write_char_attr(uint8_t page, uint8_t character, uint8_t attr, uint16_t count)
{
    video_call([&](Host& h) { h.video.write_char_attr(page, character, attr, count); });
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right)
{
    video_call([&](Host& h) { h.video.scroll_up(lines, attr, top, left, bottom, right); });
}

void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                      uint8_t right)
{
    video_call([&](Host& h) { h.video.scroll_down(lines, attr, top, left, bottom, right); });
}

void bios_teletype(uint8_t character, uint8_t /*colour: graphics modes only*/)
{
    video_call([&](Host& h) {
        if (h.video.teletype(character))
            h.terminal->ring_bell();
    });
}

uint8_t bios_get_video_mode(void)
{
    video_call([](Host&) {});
    return VideoModel::MODE;
}

uint16_t bios_read_key(void)
{
    Host& h = host();
    h.show_now();
    while (h.keys.empty())
        if (!h.take_terminal_key())
            h.terminal->wait_for_input(-1);
    const uint16_t word = h.keys.front();
    h.keys.pop_front();
    return word;
}

uint8_t dos_input_ready(void)
{
    Host& h = host();
    h.screen();
    if (!h.keys.empty() || h.held_scan_code >= 0)
        return 0xFF;
    h.show_if_due();
    if (h.cpu_release && h.empty_checks >= EMPTY_CHECKS_BEFORE_REST) {
        // ncurses said "no key" last time, so it holds no input of its own:
        // only new terminal input (or a resize) can bring a key now.
        if (!h.terminal->wait_for_input(REST_MS))
            return 0;
    }
    if (h.take_terminal_key())
        return 0xFF;
    if (h.empty_checks < EMPTY_CHECKS_BEFORE_REST)
        ++h.empty_checks;
    return 0;
}

uint8_t dos_read_char_noecho(void)
{
    Host& h = host();
    if (h.held_scan_code >= 0) {
        const uint8_t scan = uint8_t(h.held_scan_code);
        h.held_scan_code = -1;
        return scan;
    }
    const uint16_t word = bios_read_key();
    const uint8_t character = uint8_t(word & 0xFF);
    if (character == 0)
        h.held_scan_code = word >> 8;
    return character;
}

void dos_write_stdout(const char* bytes, uint16_t length)
{
    std::fflush(stdout);
    for (uint16_t done = 0; done < length;) {
        const ssize_t n = write(STDOUT_FILENO, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done = uint16_t(done + n);
    }
}

void dos_exit(uint8_t status)
{
    std::exit(status);
}
