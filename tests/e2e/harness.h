// SPDX-License-Identifier: MIT
// End-to-end harness: runs a built program in a pseudo-terminal behind a
// real terminal emulator (libvterm), types keys into it and reads the
// emulated screen back as code-page-437 codes and text attributes.
//
//   pxb::e2e::Terminal term(pxb::e2e::program_path("pxbutil"));
//   ASSERT_TRUE(term.wait_for_text("F3")) << term.screen().dump();
//   term.type(pxb::e2e::Key::F3);
//   ASSERT_TRUE(term.wait_stable());
//   EXPECT_TRUE(pxb::e2e::region_is(term.screen(), 24, 0, "...", 112));
//   term.type(pxb::e2e::Key::Esc);
//   EXPECT_EQ(term.wait_exit(), pxb::e2e::ExitStatus::code(0));
//
// Type only once the program has set its terminal modes (wait for its
// first screen): keys typed before that meet the line mode and its echo.
// A lone Esc followed at once by more keys reads as Alt+key to a curses
// program, as it would from a real keyboard this fast: wait for the
// program to take the Esc first.
//
// Nothing is asserted about durations: every wait has an overall timeout
// that only a hung or broken program reaches, and the waits report whether
// their condition came true.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

namespace pxb::e2e {

using Millis = std::chrono::milliseconds;

// Long enough for a loaded two-core machine running tests in parallel.
inline constexpr Millis DEFAULT_TIMEOUT{30'000};
// Silence on the terminal for this long counts as a stable screen.
inline constexpr Millis DEFAULT_QUIET{250};

// Path of a program of the build: a kit program in bin/, else a test's own
// build of a program in tests/bin/.
std::string program_path(std::string_view name);

// A simulated card name of its own for each call in this process and across
// processes ("e2e-<pid>-<n>-<tag>"), for PXB7342_CARD=sim:NAME.
std::string unique_card_name(std::string_view tag = "");

// One cell of the emulated screen.
struct Cell {
    char32_t glyph = U' ';  // what the terminal shows (Unicode)
    int code = 32;          // its code-page-437 code, -1 when it has none
    uint8_t attr = 7;       // TextAttr: fg bits 0-3, bg bits 4-6, blink bit 7
    // The colours were CGA colours the terminal can name exactly: a
    // palette index of the CGA map (or an ANSI index, or the exact RGB).
    // False when the terminal's default colour or another colour shows;
    // attr then holds 7 (15 in bold) for the foreground, 0 for the
    // background.
    bool fg_exact = false;
    bool bg_exact = false;
    // The terminal's own attributes of the cell.
    bool bold = false;
    bool reverse = false;
    // The colours as the program set them, before reverse video swaps them.
    struct Sent {
        enum class Kind : uint8_t { Default, Indexed, Rgb } kind = Kind::Default;
        int index = 0;     // Indexed: the terminal's palette entry
        uint32_t rgb = 0;  // Rgb: 0xRRGGBB
    };
    Sent fg_sent, bg_sent;
};

struct Screen {
    int rows = 0;
    int cols = 0;
    std::vector<Cell> cells;  // row-major
    int cursor_row = 0;
    int cursor_col = 0;
    bool cursor_visible = true;

    const Cell& at(int row, int col) const { return cells[row * cols + col]; }
    // CP437 codes of `length` cells from (row, col), run on over rows;
    // cells without a CP437 glyph give '?'.
    std::string text(int row, int col, int length) const;
    std::string row_text(int row) const { return text(row, 0, cols); }
    // The same cells as UTF-8, as the terminal shows them.
    std::string utf8(int row, int col, int length) const;
    // Position (row * cols + col) of the first occurrence of a CP437 text,
    // searching the screen as one run of cells.
    std::optional<int> find(std::string_view cp437) const;
    bool contains(std::string_view cp437) const { return find(cp437).has_value(); }
    // Whole screen as UTF-8 lines with row numbers, cursor and attributes
    // of the given rows (hex, '??' where a colour is not exact); for failure
    // messages.
    std::string dump(int attr_first_row = -1, int attr_last_row = -1) const;
};

// The cells of `cp437` from (row, col) on (run on over rows) hold those
// codes and, unless attr is negative, that exact attribute. A code 0 in the
// text matches a blank. The failure message shows every differing cell and
// the screen.
::testing::AssertionResult region_is(const Screen& screen, int row, int col, std::string_view cp437,
                                     int attr = -1);
// Every cell of the rectangle holds `code` in `attr` (attr < 0: any).
::testing::AssertionResult area_is(const Screen& screen, int top, int left, int bottom, int right, int code,
                                   int attr);
// Both screens have the same size, codes and attributes.
::testing::AssertionResult screens_equal(const Screen& expected, const Screen& actual);

// UTF-8 form of a CP437 text, for messages.
std::string cp437_to_utf8(std::string_view cp437);

// Keys of a PC keyboard, sent as the terminal (xterm) sends them in its
// current keyboard modes.
enum class Key {
    Esc,
    Tab,
    Enter,
    Space,
    Backspace,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PgUp,
    PgDn,
    Ins,
    Del,
};
std::string_view key_name(Key key);

struct ExitStatus {
    enum class Kind { Running, Exited, Signalled, TimedOut };
    Kind kind = Kind::Running;
    int value = 0;  // exit code or signal number

    static ExitStatus code(int c) { return {Kind::Exited, c}; }
    static ExitStatus signal(int s) { return {Kind::Signalled, s}; }
    bool operator==(const ExitStatus&) const = default;
    std::string describe() const;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Where a standard stream of the program goes.
enum class Stream {
    Terminal,  // the pseudo-terminal
    Pipe,      // a pipe read by the harness (stdout: stdout_bytes())
    DevNull,   // /dev/null
};

struct Options {
    std::vector<std::string> args;
    // Extra environment, set after the harness' own (so it can override).
    std::vector<std::pair<std::string, std::string>> env;
    // Variables taken out of the program's environment.
    std::vector<std::string> unset;
    int rows = 25;
    int cols = 80;
    std::string term = "xterm-256color";
    std::string locale = "C.UTF-8";
    Stream stdin_to = Stream::Terminal;
    Stream stdout_to = Stream::Terminal;
    // Simulated card for PXB7342_CARD=sim:NAME. Empty: a unique name is
    // made; the harness removes that card's shared memory afterwards.
    std::string card;
    // The emulator's window title before the program starts, as the user's
    // shell left it.
    std::string title;
};

class Terminal {
public:
    struct Emulator;

    explicit Terminal(std::string program, Options options = {});
    ~Terminal();  // kills a program still running (SIGKILL)
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // ---- typing ----
    void type(Key key);
    void type(std::initializer_list<Key> keys);
    // Printable text as typed on the keyboard (UTF-8 bytes written as is).
    void type_text(std::string_view text);
    // Ctrl+letter: the control byte of 'a'-'z' (either case) or '@'-'_'.
    void ctrl(char letter);
    // Alt+key as xterm sends it by default: ESC and the character, in one
    // write.
    void alt(char key);
    // Any bytes, in one write.
    void send_raw(std::string_view bytes);
    // The bytes type(key) would send now.
    std::string key_bytes(Key key);

    // ---- reading ----
    // Reads what the program has written so far, without waiting.
    void poll();
    Screen screen();
    // Until `quiet` passes with no output (true) or the timeout (false).
    // The program having ended also counts as stable.
    bool wait_stable(Millis quiet = DEFAULT_QUIET, Millis timeout = DEFAULT_TIMEOUT);
    // Until the screen meets the condition (true) or the timeout / the end
    // of the program without it (false).
    bool wait_for(const std::function<bool(const Screen&)>& condition, Millis timeout = DEFAULT_TIMEOUT);
    bool wait_for_text(std::string_view cp437, Millis timeout = DEFAULT_TIMEOUT);
    bool wait_for_text_at(int row, int col, std::string_view cp437, Millis timeout = DEFAULT_TIMEOUT);
    // Until the raw terminal output contains `bytes`.
    bool wait_for_output(std::string_view bytes, Millis timeout = DEFAULT_TIMEOUT);

    // ---- the process ----
    bool running();
    // Until the program has ended and all its output is read.
    ExitStatus wait_exit(Millis timeout = DEFAULT_TIMEOUT);
    void send_signal(int sig);
    // New terminal size: TIOCSWINSZ on the pseudo-terminal (the kernel then
    // sends SIGWINCH) and the emulator resized to match.
    void resize(int rows, int cols);
    pid_t pid() const { return pid_; }

    // ---- captured streams and terminal state ----
    // Every byte the program wrote to the terminal, in order.
    const std::string& output() const { return output_; }
    const std::string& stderr_bytes() const { return stderr_; }
    const std::string& stdout_bytes() const { return stdout_; }  // Stream::Pipe only
    // Terminal modes of the pseudo-terminal now, and as it was set up.
    termios modes() const;
    const termios& initial_modes() const { return initial_modes_; }
    // The program asked the emulator for the alternate screen at some point.
    bool used_alternate_screen() const;
    // The emulator's pen is back to the default colours and no attributes
    // (bold, blink, reverse, underline).
    bool pen_is_default() const;
    int bell_count() const;
    // The window title the emulator shows now.
    const std::string& title() const;
    const std::string& card() const { return card_; }

private:
    // Pumps the terminal until the condition holds (true), or the timeout or
    // the end of the program and its output comes first (false).
    bool wait_until(const std::function<bool()>& condition, Millis timeout);
    bool pump(Millis wait);  // true when something arrived
    void reap(bool block);
    void write_all(std::string_view bytes);

    std::unique_ptr<Emulator> vt_;
    std::string card_;
    bool own_card_ = false;
    pid_t pid_ = -1;
    int master_ = -1;
    int stderr_fd_ = -1;
    int stdout_fd_ = -1;
    bool master_open_ = false;  // the slave side still has a writer
    ExitStatus status_;
    termios initial_modes_{};
    std::string output_;
    std::string stderr_;
    std::string stdout_;
};

// A program's output replayed into an emulator of its own, piece by
// piece, for a test that looks at every state the terminal went through.
class Replay {
public:
    Replay(int rows, int cols);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    void feed(std::string_view bytes);
    Screen screen() const;

private:
    std::unique_ptr<Terminal::Emulator> vt_;
};

}  // namespace pxb::e2e
