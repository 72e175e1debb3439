// SPDX-License-Identifier: MIT
#include "panel_terminal.h"

#include "panel.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <term.h>

namespace sim {

namespace {

using namespace panel_terminal;

constexpr Glyphs UNICODE_GLYPHS = {
    "\u25CF",
    "\u25CB",
    {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"},
    {"\u2588", "\u258F", "\u258E", "\u258D", "\u258C", "\u258B", "\u258A", "\u2589"},
};
constexpr Glyphs ASCII_GLYPHS = {
    "*",
    ".",
    {"_", "_", ".", ".", "-", "-", "'", "'"},
    {"#", " ", " ", " ", " ", " ", " ", " "},
};

constexpr int QUIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL};

volatile std::sig_atomic_t quit_signal = 0;

void on_quit_signal(int)
{
    quit_signal = 1;
}

// What a crash must undo, made ready while the panel runs: the terminal's
// modes from before, and the bytes that reset the pen, show the cursor and
// leave the alternate screen. A handler may use only write() and
// tcsetattr() on them.
struct CrashRestore {
    std::atomic<bool> armed{false};
    termios modes{};
    char bytes[128] = {};
    std::size_t length = 0;
} crash_restore;

void append_capability(const char* name)
{
    const char* value = tigetstr(name);
    if (!value || value == reinterpret_cast<const char*>(-1))
        return;
    std::size_t n = std::strlen(value);
    if (crash_restore.length + n < sizeof crash_restore.bytes) {
        std::memcpy(crash_restore.bytes + crash_restore.length, value, n);
        crash_restore.length += n;
    }
}

void on_crash(int signal)
{
    restore_terminal_after_crash();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void restore_terminal_after_crash()
{
    if (!crash_restore.armed.exchange(false))
        return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &crash_restore.modes);
    ssize_t written = ::write(STDOUT_FILENO, crash_restore.bytes, crash_restore.length);
    (void)written;
}

namespace panel_terminal {

bool quit_requested()
{
    return quit_signal != 0;
}

CursesTerminal::CursesTerminal()
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw PanelError("panel needs a terminal on standard input and output");
    std::setlocale(LC_ALL, "");
    ::tcgetattr(STDIN_FILENO, &crash_restore.modes);
    const char* term = std::getenv("TERM");
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_)
        throw PanelError(std::string("cannot use the terminal type \"") + (term ? term : "") + "\"");
    set_term(screen_);
    const char* place = tigetstr("cup");
    if (!place || place == reinterpret_cast<const char*>(-1)) {
        endwin();
        delscreen(screen_);
        throw PanelError(std::string("the terminal type \"") + (term ? term : "") +
                         "\" cannot place the cursor");
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    mousemask(BUTTON1_PRESSED, nullptr);
    mouseinterval(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(LAMP, COLOR_GREEN, -1);
        init_pair(FAULT, COLOR_RED, -1);
        init_pair(TITLE, COLOR_BLACK, COLOR_CYAN);
        init_pair(BAR, COLOR_YELLOW, -1);
        init_pair(DIM, COLOR_BLUE, -1);
    }
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    crash_restore.length = 0;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"})
        append_capability(name);
    crash_restore.armed = true;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_crash;
    for (int signal : CRASH_SIGNALS)
        sigaction(signal, &action, nullptr);
    quit_signal = 0;
    action.sa_handler = on_quit_signal;
    for (std::size_t n = 0; n < std::size(QUIT_SIGNALS); ++n)
        sigaction(QUIT_SIGNALS[n], &action, &previous_[n]);
}

CursesTerminal::~CursesTerminal()
{
    crash_restore.armed = false;
    endwin();
    delscreen(screen_);
    for (std::size_t n = 0; n < std::size(QUIT_SIGNALS); ++n)
        sigaction(QUIT_SIGNALS[n], &previous_[n], nullptr);
}

const Glyphs& CursesTerminal::glyphs() const
{
    return unicode_ ? UNICODE_GLYPHS : ASCII_GLYPHS;
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

void put(int row, int col, const std::string& text, attr_t attr)
{
    if (row < 0 || row >= LINES || col >= COLS)
        return;
    // Plain text is cut at the right edge rather than run on to the next
    // row (a long card name, a long message); glyph rows are laid out to fit.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    int room = COLS - col;
    attron(attr);
    mvaddnstr(row, col, text.c_str(), plain ? std::min(room, static_cast<int>(text.size())) : -1);
    attroff(attr);
}

attr_t colour(Colour c)
{
    return has_colors() ? COLOR_PAIR(c) : A_NORMAL;
}

}  // namespace panel_terminal

}  // namespace sim
