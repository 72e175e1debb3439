#include "terminal.h"

#include "colour_map.h"
#include "cp437.h"
#include "host.h"
#include "key_decoder.h"
#include "terminal_keys.h"
#include "private_terminfo.h"

#include <curses.h>
#include <term.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- what a signal handler may use: plain data, write() and tcsetattr() ----

volatile sig_atomic_t taken_over = 0;
struct termios saved_modes;
bool modes_saved = false;
char restore_bytes[512];
size_t restore_length = 0;

constexpr int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void restore_from_signal()
{
    if (!taken_over)
        return;
    for (size_t done = 0; done < restore_length;) {
        const ssize_t n = write(STDOUT_FILENO, restore_bytes + done, restore_length - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += size_t(n);
    }
    if (modes_saved)
        tcsetattr(STDOUT_FILENO, TCSANOW, &saved_modes);
    taken_over = 0;
}

extern "C" void on_fatal_signal(int signal_number)
{
    restore_from_signal();
    _exit(128 + signal_number);
}

// ---- terminfo strings with padding removed ----

std::string* capture = nullptr;

extern "C" int capture_char(int c)
{
    capture->push_back(char(c));
    return c;
}

void append_cap(std::string& out, const char* cap)
{
    if (cap == nullptr || cap == reinterpret_cast<const char*>(-1))
        return;
    capture = &out;
    tputs(cap, 1, capture_char);
    capture = nullptr;
}

void write_all(const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            done += size_t(n);
    }
}

// ---- how the 256 attributes are drawn ----

attr_t cell_attrs[256];
short cell_pairs[256];

std::string locale_codeset()
{
    const char* codeset = nl_langinfo(CODESET);
    return codeset ? codeset : "";
}

// The console library's beep() takes the name of curses' beep(): the bell
// goes through the screen's beep_sp() instead.
SCREEN* curses_screen = nullptr;

} // namespace

void install_terminal_signal_handlers()
{
    static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = on_fatal_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int signal_number : terminating_signals) {
        struct sigaction previous{};
        sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) // nohup, background jobs
            sigaction(signal_number, &action, nullptr);
    }
    for (int signal_number : crash_signals)
        sigaction(signal_number, &action, nullptr);
}

Terminal::Terminal(VideoModel& video) : video_(video)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        host_fatal("standard input and output must be a terminal");
    std::setlocale(LC_CTYPE, "");
    if (const std::string codeset = locale_codeset(); codeset != "UTF-8")
        host_fatal("needs a UTF-8 locale, this one is %s (try LANG=C.UTF-8)",
                   codeset.c_str());
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        size = winsize{};
    if (size.ws_col < VideoModel::COLUMNS || size.ws_row < VideoModel::ROWS)
        host_fatal("needs an 80x25 terminal, this one is %dx%d", size.ws_col, size.ws_row);
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0')
        host_fatal("TERM is not set");

    std::fflush(stdout);
    modes_saved = tcgetattr(STDOUT_FILENO, &saved_modes) == 0;
    install_terminal_signal_handlers();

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
            host_fatal("cannot use the terminal type \"%s\"", term);
        set_term(screen);
        curses_screen = screen;
    }
    active_ = this;
    prepare_emergency_restore();
    taken_over = 1;
    if (cursor_address == nullptr)
        host_fatal("the terminal type \"%s\" cannot place the cursor", term);

    cbreak(); // not raw: Ctrl-C stays SIGINT
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    // Ctrl-S and Ctrl-Q are keys of the PC, not flow control. Saved as the
    // program's modes, so that they come back after a suspend.
    if (termios modes{}; tcgetattr(STDOUT_FILENO, &modes) == 0) {
        modes.c_iflag &= ~tcflag_t(IXON | IXOFF);
        tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
        def_prog_mode();
    }
    set_up_colours();
    define_missing_keys();
    video_.mark_all_changed();
}

Terminal::~Terminal()
{
    release();
}

void Terminal::prepare_emergency_restore()
{
    std::string bytes;
    append_cap(bytes, exit_ca_mode);
    append_cap(bytes, exit_attribute_mode);
    append_cap(bytes, orig_pair);
    append_cap(bytes, cursor_normal);
    append_cap(bytes, keypad_local);
    if (cursor_address)
        append_cap(bytes, tiparm(cursor_address, VideoModel::ROWS - 1, 0));
    bytes += "\r\n";
    restore_length = std::min(bytes.size(), sizeof restore_bytes);
    std::memcpy(restore_bytes, bytes.data(), restore_length);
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
        cell_pairs[attr] = short(pair);
        cell_attrs[attr] = (c.bold ? A_BOLD : 0) | (c.reverse ? A_REVERSE : 0) |
                           (c.blink ? A_BLINK : 0);
    }
}

void Terminal::show()
{
    if (released_ || too_small_ || !video_.changed())
        return;
    cchar_t run[VideoModel::COLUMNS];
    for (int row = 0; row < VideoModel::ROWS; ++row) {
        const VideoModel::RowChange change = video_.row_changes()[row];
        if (change.empty())
            continue;
        for (int column = change.first; column <= change.last; ++column) {
            const Cell& cell = video_.cell(row, column);
            const wchar_t glyph[2] = {wchar_t(CP437_TO_UNICODE[cell.character]), 0};
            setcchar(&run[column - change.first], glyph, cell_attrs[cell.attr],
                     cell_pairs[cell.attr], nullptr);
        }
        mvwadd_wchnstr(stdscr, row, change.first, run, change.last - change.first + 1);
    }
    const bool visible = video_.cursor_shown();
    if (visible) {
        const int cell = video_.cursor_cell();
        wmove(stdscr, cell / VideoModel::COLUMNS, cell % VideoModel::COLUMNS);
    }
    leaveok(stdscr, visible ? FALSE : TRUE);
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
    leaveok(stdscr, TRUE);
    wrefresh(stdscr);
}

void Terminal::handle_resize()
{
    too_small_ = LINES < VideoModel::ROWS || COLS < VideoModel::COLUMNS;
    if (too_small_) {
        show_size_notice();
        return;
    }
    // Terminals differ in what they keep of a resized screen: draw it all.
    werase(stdscr);
    clearok(curscr, TRUE);
    video_.mark_all_changed();
    show();
}

std::optional<uint16_t> Terminal::read_key()
{
    if (released_)
        return std::nullopt;
    for (;;) {
        wint_t code = 0;
        const int status = wget_wch(stdscr, &code);
        if (status == ERR)
            return std::nullopt;
        if (status == KEY_CODE_YES && code == KEY_RESIZE) {
            handle_resize();
            continue;
        }
        if (std::optional<uint16_t> word = bios_key_word(status == KEY_CODE_YES, code))
            return word;
    }
}

bool Terminal::wait_for_input(int timeout_ms)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeout_ms);
    if (ready == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // The terminal is gone: as if it had sent SIGHUP.
        release();
        _exit(128 + SIGHUP);
    }
    return ready != 0;
}

void Terminal::release()
{
    if (released_)
        return;
    released_ = true;
    endwin();
    // endwin leaves the cursor at the bottom left of the terminal.
    const int cell = video_.cursor_cell();
    const int row = cell >= 0 ? cell / VideoModel::COLUMNS : VideoModel::ROWS - 1;
    const int column = cell >= 0 ? cell % VideoModel::COLUMNS : VideoModel::COLUMNS - 1;
    std::string tail;
    if (cursor_address)
        append_cap(tail, tiparm(cursor_address, row, column));
    append_cap(tail, cursor_normal);
    if (column != 0)
        tail += "\r\n";
    write_all(tail);
    taken_over = 0;
    active_ = nullptr;
}

void release_terminal()
{
    if (Terminal* terminal = Terminal::active())
        terminal->release();
}
