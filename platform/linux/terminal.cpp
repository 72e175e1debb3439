// SPDX-License-Identifier: MIT
#include "terminal.h"

#include "colour_map.h"
#include "cp437.h"
#include "key_decoder.h"
#include "private_terminfo.h"
#include "terminal_keys.h"
#include "terminal_reset.h"

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Terminal::cell_attrs_ keeps ncurses attributes in 32 bits.
static_assert(sizeof(attr_t) <= sizeof(uint32_t));

namespace {

bool present(const char* cap)
{
    return cap != nullptr && cap != reinterpret_cast<const char*>(-1);
}

void append_cap(std::string& out, const char* cap)
{
    append_capability(out, cap);
}

// One line of a refusal, printf-style.
[[gnu::format(printf, 1, 2)]] std::string line(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void write_all(const std::string& bytes)
{
    write_all_to_stdout(bytes.data(), bytes.size());
}

// ---- what the user is told when the terminal will not do ----

// The locale variable that decides the character set, as the user set it:
// "LC_ALL=C", or empty when none is set.
std::string deciding_locale_variable()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return std::string(name) + "=" + value;
    return {};
}

std::string locale_refusal(bool installed)
{
    const std::string variable = deciding_locale_variable();
    if (variable.empty())
        return "needs a UTF-8 locale, and none of LC_ALL, LC_CTYPE and LANG is set "
               "(try LANG=C.UTF-8)";
    const std::string name = variable.substr(0, variable.find('='));
    if (!installed)
        return line("needs a UTF-8 locale; %s names a locale this system does not have "
                    "(try %s=C.UTF-8)",
                    variable.c_str(), name.c_str());
    const char* codeset = nl_langinfo(CODESET);
    return line("needs a UTF-8 locale; %s gives %s (try %s=C.UTF-8)", variable.c_str(),
                codeset ? codeset : "another character set", name.c_str());
}

// Terminals that take xterm's title sequences, title stack included.
bool xterm_titles(const char* term)
{
    for (const char* family : {"xterm", "tmux", "screen", "rxvt", "vte", "gnome", "konsole", "alacritty",
                               "foot", "kitty", "st-", "wezterm", "iterm"})
        if (std::strncmp(term, family, std::strlen(family)) == 0)
            return true;
    return false;
}

bool terminal_big_enough()
{
    return LINES >= VideoModel::ROWS && COLS >= VideoModel::COLUMNS;
}

// The console library's beep() takes the name of curses' beep(): the bell
// goes through the screen's beep_sp() instead.
SCREEN* curses_screen = nullptr;

}  // namespace

Terminal::Terminal(VideoModel& video, CrashRestore& restore) : video_(video), restore_(restore) {}

std::string Terminal::take_over(const std::string& card)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return "standard input and output must be a terminal";
    const bool installed = std::setlocale(LC_CTYPE, "") != nullptr;
    if (const char* codeset = nl_langinfo(CODESET);
        !installed || codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
        return locale_refusal(installed);
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0')
        return "TERM is not set (set it to the type of this terminal, such as "
               "TERM=xterm-256color)";

    std::fflush(stdout);
    termios modes{};
    modes_saved_ = tcgetattr(STDOUT_FILENO, &modes) == 0;
    saved_modes_ = modes;

    {
        // The private entry is read by newterm only; TERMINFO goes back at once.
        PrivateTerminfo terminfo(term);
        const char* old = std::getenv("TERMINFO");
        const std::string old_terminfo = old ? old : "";
        if (terminfo.ready())
            setenv("TERMINFO", terminfo.dir().c_str(), 1);
        use_tioctl(TRUE);
        SCREEN* screen = newterm(nullptr, stdout, stdin);
        if (old)
            setenv("TERMINFO", old_terminfo.c_str(), 1);
        else
            unsetenv("TERMINFO");
        if (screen == nullptr)
            return line("cannot use the terminal type \"%s\": this system has no description of it "
                        "(types that work include xterm-256color, tmux-256color, screen-256color, "
                        "linux and vt100; the package ncurses-term has many more)",
                        term);
        set_term(screen);
        curses_screen = screen;
    }
    if (!present(cursor_address)) {
        endwin();
        return line("the terminal type \"%s\" cannot place the cursor (try TERM=xterm-256color "
                    "or the type of this terminal)",
                    term);
    }
    // ncurses flushes its output at every cursor movement until the screen
    // has once been suspended and resumed: do that now, before anything is
    // drawn, so that a frame goes out in as few writes as ncurses' buffer
    // allows.
    endwin();
    doupdate();
    set_title(term, card);
    prepare_emergency_restore();
    released_ = false;

    cbreak();  // not raw: Ctrl-C stays SIGINT
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    // A frame goes out whole instead of being cut short whenever a key
    // waits: the keys are read right after it anyway.
    typeahead(-1);
    // Ctrl-S and Ctrl-Q are keys of the PC, not flow control. Saved as the
    // program's modes, so that they come back after a suspend.
    if (termios modes{}; tcgetattr(STDOUT_FILENO, &modes) == 0) {
        modes.c_iflag &= ~tcflag_t(IXON | IXOFF);
        if (tcsetattr(STDOUT_FILENO, TCSANOW, &modes) == 0)
            def_prog_mode();
    }
    set_up_colours();
    define_missing_keys(std::strncmp(term, "linux", 5) == 0);
    too_small_ = !terminal_big_enough();
    video_.mark_all_changed();
    return {};
}

Terminal::~Terminal()
{
    release();
}

void Terminal::set_title(const char* term, const std::string& card)
{
    std::string title = program_invocation_short_name;
    if (!card.empty())
        title += " - " + card;
    std::string start;
    if (xterm_titles(term)) {
        // The user's title goes on xterm's title stack and comes back from it.
        start = "\033[22;0t\033]0;" + title + "\a";
        title_end_ = "\033[23;0t";
    } else if (has_status_line && present(to_status_line) && present(from_status_line)) {
        append_cap(start, to_status_line);
        start += title;
        append_cap(start, from_status_line);
        append_cap(title_end_, dis_status_line);
    }
    write_all(start);
}

void Terminal::prepare_emergency_restore()
{
    std::string bytes = terminal_reset_bytes(false);
    bytes += title_end_;
    if (present(cursor_address))
        append_cap(bytes, tiparm(cursor_address, VideoModel::ROWS - 1, 0));
    bytes += "\r\n";
    arm_terminal_restore(restore_, modes_saved_ ? &saved_modes_ : nullptr, bytes);
}

void Terminal::set_up_colours()
{
    ColourDepth depth = ColourDepth::none;
    if (has_colors() && start_color() == OK) {
        // Default colours keep endwin from erasing the bottom row.
        use_default_colors();
        depth = colour_depth_for(COLORS, COLOR_PAIRS);
    }
    for (int attr = 0; attr < 256; ++attr) {
        const TerminalColours c = terminal_colours(uint8_t(attr), depth);
        const int pair = colour_pair(uint8_t(attr), depth);
        if (pair > 0 && attr < 128)
            init_extended_pair(pair, c.fg, c.bg);
        cell_pairs_[attr] = short(pair);
        cell_attrs_[attr] = (c.bold ? A_BOLD : 0) | (c.reverse ? A_REVERSE : 0) | (c.blink ? A_BLINK : 0);
    }
}

void Terminal::set_note(const std::string& note)
{
    if (note != note_) {
        note_ = note;
        note_changed_ = true;
    }
}

void Terminal::draw_note()
{
    note_changed_ = false;
    if (LINES <= VideoModel::ROWS)
        return;
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    wmove(stdscr, VideoModel::ROWS, 0);
    wclrtoeol(stdscr);
    waddnstr(stdscr, note_.c_str(), COLS);
}

void Terminal::show()
{
    if (released_ || too_small_ || (!video_.changed() && !note_changed_))
        return;
    cchar_t run[VideoModel::COLUMNS];
    for (int row = 0; row < VideoModel::ROWS; ++row) {
        const VideoModel::RowChange change = video_.row_changes()[row];
        if (change.empty())
            continue;
        for (int column = change.first; column <= change.last; ++column) {
            const Cell& cell = video_.cell(row, column);
            const wchar_t glyph[2] = {wchar_t(CP437_TO_UNICODE[cell.character]), 0};
            setcchar(&run[column - change.first], glyph, cell_attrs_[cell.attr], cell_pairs_[cell.attr],
                     nullptr);
        }
        mvwadd_wchnstr(stdscr, row, change.first, run, change.last - change.first + 1);
    }
    if (note_changed_)
        draw_note();
    const bool visible = video_.cursor_shown();
    // A terminal that cannot hide its cursor gets it parked in the corner.
    const bool parked = !visible && !present(cursor_invisible);
    if (visible) {
        const int cell = video_.cursor_cell();
        wmove(stdscr, cell / VideoModel::COLUMNS, cell % VideoModel::COLUMNS);
    } else if (parked) {
        wmove(stdscr, VideoModel::ROWS - 1, VideoModel::COLUMNS - 1);
    }
    leaveok(stdscr, visible || parked ? FALSE : TRUE);
    if (cursor_visibility_ != int(visible)) {
        curs_set(visible ? 1 : 0);
        cursor_visibility_ = int(visible);
    }
    video_.clear_changes();
    wrefresh(stdscr);
}

void Terminal::ring_bell()
{
    if (!released_)
        beep_sp(curses_screen);
}

void Terminal::show_size_notice()
{
    werase(stdscr);
    char notice[80];
    std::snprintf(notice, sizeof notice, "Enlarge the terminal to 80x25 (now %dx%d)", COLS, LINES);
    mvwaddnstr(stdscr, 0, 0, notice, COLS);
    mvwaddnstr(stdscr, LINES > 1 ? 1 : 0, 0, "Ctrl-C quits", COLS);
    leaveok(stdscr, TRUE);
    wrefresh(stdscr);
}

void Terminal::wait_until_big_enough(std::deque<uint16_t>& keys)
{
    if (!too_small_)
        return;
    show_size_notice();
    starting_ = true;
    // SIGWINCH is held back from the look for keys to the wait, and let
    // through only inside the wait: a resize in between then ends the wait
    // instead of being lost until some later input.
    sigset_t winch, outside;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &winch, &outside);
    sigset_t waiting = outside;
    sigdelset(&waiting, SIGWINCH);
    while (too_small_) {
        while (std::optional<uint16_t> word = read_key())
            keys.push_back(*word);
        if (!too_small_)
            break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &waiting) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            pthread_sigmask(SIG_SETMASK, &outside, nullptr);
            release();
            end_by_signal(SIGHUP);
        }
    }
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    starting_ = false;
}

void Terminal::handle_resize()
{
    too_small_ = !terminal_big_enough();
    if (too_small_) {
        show_size_notice();
        return;
    }
    // Terminals differ in what they keep of a resized screen: draw it all.
    werase(stdscr);
    clearok(curscr, TRUE);
    video_.mark_all_changed();
    note_changed_ = !note_.empty();
    if (!starting_)  // else the program draws its first screen now
        show();
}

std::optional<uint16_t> Terminal::read_key()
{
    if (released_)
        return std::nullopt;
    for (;;) {
        bool resized = false;
        const std::optional<uint16_t> word = keys_.next(resized);
        if (!resized)
            return word;
        handle_resize();
    }
}

bool Terminal::wait_for_input(long timeout_us, int other_fd)
{
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {other_fd, POLLIN, 0}};
    const timespec timeout{timeout_us / 1'000'000, timeout_us % 1'000'000 * 1000};
    const int ready = ppoll(fds, other_fd >= 0 ? 2 : 1, timeout_us < 0 ? nullptr : &timeout, nullptr);
    const pollfd& input = fds[0];
    if (ready >= 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // The terminal is gone: as if it had sent SIGHUP.
        release();
        end_by_signal(SIGHUP);
    }
    return ready != 0;
}

void Terminal::release()
{
    if (released_)
        return;
    released_ = true;
    if (!note_.empty() && LINES > VideoModel::ROWS) {
        note_.clear();
        draw_note();
        wrefresh(stdscr);
    }
    endwin();
    // endwin leaves the cursor at the bottom left of the terminal.
    const int cell = video_.cursor_cell();
    const int row = cell >= 0 ? cell / VideoModel::COLUMNS : VideoModel::ROWS - 1;
    const int column = cell >= 0 ? cell % VideoModel::COLUMNS : VideoModel::COLUMNS - 1;
    std::string tail = title_end_;
    if (present(cursor_address))
        append_cap(tail, tiparm(cursor_address, row, column));
    append_cap(tail, cursor_normal);
    if (column != 0)
        tail += "\r\n";
    write_all(tail);
    disarm_terminal_restore(restore_);
}
