// SPDX-License-Identifier: MIT
#include "harness.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vterm.h>

#include "cga_palette.h"
#include "cp437.h"
#include "sim_cleanup.h"

// Runs a program as the child of a pseudo-terminal and feeds what it writes into a libvterm
// emulator, whose cells are then read back as code-page-437 screens. Nothing runs in the
// background: output is read, emulator answers are sent and the child's end is noticed only while
// some call pumps the terminal. The waits are loops around that pump, and typing pumps first so
// that keys are encoded in the modes the program has set by then. The pump and the writer call
// each other, sharing the emulator's queue of unsent answers. Replay uses the same emulator with
// no process behind it.
extern char** environ;

namespace pxb::e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(const char* what)
{
    // Reads errno as it stands, so it has to be called before anything else that may change errno.
    return std::string(what) + ": " + std::strerror(errno);
}

void set_nonblocking(int fd)
{
    // The present flags are read first and kept, since F_SETFL replaces the whole set.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// CGA colour number shown by a terminal colour, or -1.
int cga_colour(const VTermColor& colour, bool foreground, bool bold)
{
    // The default-colour mark is tested first because a default colour also carries an index or
    // RGB value, which would otherwise pass for a colour the program chose.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        int idx = colour.indexed.idx;
        // The 256-colour map is tried before the ANSI one, so an index found in both is read by
        // the first. Where several CGA numbers share an entry, the lowest wins.
        for (int cga = 0; cga < 16; ++cga)
            if (CGA_TO_XTERM256[cga] == idx)
                return cga;
        // Index 4 on a bold foreground becomes 12 here before the ANSI map is searched. A
        // background keeps its index, as bold brightens the text only.
        if (idx < 16) {
            // 8- and 16-colour terminals: bright foregrounds come as bold.
            if (foreground && bold && idx < 8)
                idx += 8;
            for (int cga = 0; cga < 16; ++cga)
                if (CGA_TO_ANSI[cga] == idx)
                    return cga;
        }
        return -1;
    }
    // Direct colours are packed as 0xRRGGBB and must equal a palette entry exactly; a near miss
    // gives -1.
    uint32_t rgb = (uint32_t{colour.rgb.red} << 16) | (uint32_t{colour.rgb.green} << 8) | colour.rgb.blue;
    for (int cga = 0; cga < 16; ++cga)
        if (CGA_RGB[cga] == rgb)
            return cga;
    return -1;
}

Cell::Sent sent_colour(const VTermColor& colour, bool foreground)
{
    // Starts as Kind::Default, which is what a default colour returns. Unlike cga_colour, no
    // mapping or bold adjustment is applied, so a test can see the very index or RGB value that
    // was set.
    Cell::Sent sent;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return sent;
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        sent.kind = Cell::Sent::Kind::Indexed;
        sent.index = colour.indexed.idx;
    } else {
        sent.kind = Cell::Sent::Kind::Rgb;
        sent.rgb = (uint32_t{colour.rgb.red} << 16) | (uint32_t{colour.rgb.green} << 8) | colour.rgb.blue;
    }
    return sent;
}

}  // namespace

// ---------------------------------------------------------------- paths

std::string program_path(std::string_view name)
{
    // The first directory wins when both hold the name. The second path is returned unchecked, so
    // a program found in neither shows up only when the child fails to execute it and exits with
    // 127.
    std::string program = std::string(PXB_E2E_BIN_DIR) + "/" + std::string(name);
    if (access(program.c_str(), X_OK) == 0)
        return program;
    return std::string(PXB_E2E_TEST_BIN_DIR) + "/" + std::string(name);
}

std::string unique_card_name(std::string_view tag)
{
    // A function-local static is initialised once, so the sweep runs on the first call in this
    // process and not again.
    static const int swept = remove_cards_of_ended_tests();
    (void)swept;
    // The process id separates test processes running side by side, and the atomic counter
    // separates calls within one. With pid 1234 the first call with tag "a" gives "e2e-1234-1-a".
    static std::atomic<int> counter{0};
    std::string name = "e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (!tag.empty()) {
        name += '-';
        name += tag;
    }
    return name;
}

// ---------------------------------------------------------------- emulator

struct Terminal::Emulator {
    // Owned, and freed in the destructor. The screen below belongs to it and must not be freed on
    // its own.
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::string to_program;  // answers and key sequences not yet written
    bool cursor_visible = true;
    bool alternate_seen = false;
    int bells = 0;
    // The window title, and xterm's title stack (CSI 22 t pushes, CSI 23 t
    // pops), which libvterm leaves to its user.
    std::string title;
    std::vector<std::string> title_stack;

    static void on_output(const char* s, size_t len, void* user)
    {
        // libvterm calls this while it parses output or encodes a key. The bytes are only queued
        // here; pump() writes them later, and key_bytes() takes them out again without writing.
        static_cast<Emulator*>(user)->to_program.append(s, len);
    }
    static int on_termprop(VTermProp prop, VTermValue* val, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE)
            self->cursor_visible = val->boolean;
        // Only switching on is recorded, so the flag stays set after the program goes back to the
        // main screen.
        if (prop == VTERM_PROP_ALTSCREEN && val->boolean)
            self->alternate_seen = true;
        if (prop == VTERM_PROP_TITLE)
            self->title = val->string ? val->string : "";
        return 1;
    }
    static int on_unknown_csi(const char* leader, const long args[], int argcount, const char* intermed,
                              char command, void* user)
    {
        auto* self = static_cast<Emulator*>(user);
        // Only a plain CSI ... t with at least one argument is taken. Returning 0 leaves any other
        // sequence unhandled, so private forms with a leader or an intermediate byte do not touch
        // the title.
        if (command != 't' || (leader && *leader) || (intermed && *intermed) || argcount < 1)
            return 0;
        // CSI_ARG strips the flag bit libvterm keeps in an argument for sub-parameters, leaving
        // the bare number. Later arguments are ignored: "22;0" and "22;2" both push the title.
        const long operation = CSI_ARG(args[0]);
        if (operation == 22) {
            // A push leaves the current title in place. A pop on an empty stack changes nothing,
            // and so does any other operation number.
            self->title_stack.push_back(self->title);
        } else if (operation == 23 && !self->title_stack.empty()) {
            self->title = self->title_stack.back();
            self->title_stack.pop_back();
        }
        return 1;
    }
    static int on_bell(void* user)
    {
        ++static_cast<Emulator*>(user)->bells;
        return 1;
    }

    Emulator(int rows, int cols)
    {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, &Emulator::on_output, this);
        screen = vterm_obtain_screen(vt);
        // Static because libvterm keeps the pointer rather than a copy, so the table has to
        // outlive this constructor. The same goes for the fallbacks below.
        static const VTermScreenCallbacks callbacks = {
            .damage = nullptr,
            .moverect = nullptr,
            .movecursor = nullptr,
            .settermprop = &Emulator::on_termprop,
            .bell = &Emulator::on_bell,
            .resize = nullptr,
            .sb_pushline = nullptr,
            .sb_popline = nullptr,
        };
        vterm_screen_set_callbacks(screen, &callbacks, this);
        static const VTermParserCallbacks fallbacks = {
            .text = nullptr,
            .control = nullptr,
            .escape = nullptr,
            .csi = &Emulator::on_unknown_csi,
            .osc = nullptr,
            .dcs = nullptr,
            .resize = nullptr,
        };
        vterm_screen_set_unrecognised_fallbacks(screen, &fallbacks, this);
        // Without this libvterm provides no alternate buffer and the program's switch to it would
        // not take effect. The reset comes last, with the callbacks in place, so the properties it
        // sets reach on_termprop.
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    Screen snapshot() const
    {
        Screen s;
        vterm_get_size(vt, &s.rows, &s.cols);
        s.cells.resize(static_cast<size_t>(s.rows) * s.cols);
        for (int r = 0; r < s.rows; ++r)
            for (int c = 0; c < s.cols; ++c) {
                VTermScreenCell vc;
                vterm_screen_get_cell(screen, VTermPos{r, c}, &vc);
                Cell& cell = s.cells[r * s.cols + c];
                // A cell holds a base character followed by combining ones. Zero means nothing was
                // drawn there, which counts as a space; 0xFFFFFFFF marks the second column of a
                // wide glyph.
                char32_t u = vc.chars[0];
                if (u == 0) {
                    cell.glyph = U' ';
                    cell.code = 32;
                } else if (u == 0xFFFFFFFF || vc.chars[1] != 0) {
                    cell.glyph = u == 0xFFFFFFFF ? U'\uFFFD' : u;
                    cell.code = -1;  // right half of a wide glyph, or combined glyphs
                } else {
                    cell.glyph = u;
                    cell.code = cp437_from_unicode(u);
                }
                // Taken from the untouched cell, before the swap for reverse video below.
                cell.fg_sent = sent_colour(vc.fg, true);
                cell.bg_sent = sent_colour(vc.bg, false);
                VTermColor fg = vc.fg, bg = vc.bg;
                if (vc.attrs.reverse)
                    std::swap(fg, bg);
                bool bold = vc.attrs.bold;
                // After a swap fg holds the original background, so the flag passed is inverted as
                // well. It has to follow where the colour came from, both for the default-colour
                // test and so that bold brightens only the original foreground.
                int f = cga_colour(fg, !vc.attrs.reverse, bold);
                int b = cga_colour(bg, vc.attrs.reverse, bold);
                cell.bold = vc.attrs.bold;
                cell.reverse = vc.attrs.reverse;
                cell.fg_exact = f >= 0;
                // A background has three bits in attr, so colours 8 to 15 are not exact. Bright
                // red, 12, is stored as 12 & 7 = 4 with bg_exact false.
                cell.bg_exact = b >= 0 && b < 8;
                // A default foreground in bold shows as the bright white of a
                // terminal's default grey.
                int shown_fg = f >= 0 ? f : bold ? 15 : 7;
                // Foreground in bits 0-3, background in bits 4-6, blink in bit 7. Black on light
                // grey is 0 | 7 << 4 = 112; a cell in both default colours is 7.
                cell.attr =
                    static_cast<uint8_t>(shown_fg | ((b < 0 ? 0 : b & 7) << 4) | (vc.attrs.blink ? 0x80 : 0));
            }
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        s.cursor_row = pos.row;
        s.cursor_col = pos.col;
        s.cursor_visible = cursor_visible;
        return s;
    }
};

// ---------------------------------------------------------------- terminal

Terminal::Terminal(std::string program, Options options)
    : vt_(std::make_unique<Emulator>(options.rows, options.cols))
{
    vt_->title = options.title;
    card_ = options.card;
    if (card_.empty()) {
        card_ = unique_card_name();
        own_card_ = true;
    }

    // Everything the child needs is made before fork.
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    // Later entries win, because the loop that adds them first erases an earlier entry with the
    // same key. An options.env entry {"TERM", "vt100"} therefore replaces the TERM given here.
    std::vector<std::pair<std::string, std::string>> set = {
        {"TERM", options.term},
        {"LANG", options.locale},
        {"LC_ALL", options.locale},
        {"PXB7342_CARD", "sim:" + card_},
    };
    set.insert(set.end(), options.env.begin(), options.env.end());
    // LINES and COLUMNS would make a curses program ignore the window size set on the
    // pseudo-terminal, and TERMINFO and TERMCAP could change what TERM means. The tests' own
    // environment must not leak in that way.
    std::vector<std::string> drop = {
        "LINES", "COLUMNS", "TMUX", "STY", "TERMINFO", "TERMCAP", "PXB7342_SCREEN_DUMP"};
    drop.insert(drop.end(), options.unset.begin(), options.unset.end());
    std::vector<std::string> env_strings;
    // Inherited entries are copied unless their key is set or dropped, so the child never gets two
    // values for one of those names.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string_view key = entry.substr(0, entry.find('='));
        bool replaced =
            std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; }) ||
            std::find(drop.begin(), drop.end(), key) != drop.end();
        if (!replaced)
            env_strings.emplace_back(entry);
    }
    for (const auto& [key, value] : set) {
        // The comparison includes the '=', so TERM does not erase TERMINFO. The erase also happens
        // for a key listed in options.unset, which is then not added again: unset beats every
        // setting.
        auto stale = std::remove_if(env_strings.begin(), env_strings.end(), [&](const auto& s) {
            return s.compare(0, key.size() + 1, key + "=") == 0;
        });
        env_strings.erase(stale, env_strings.end());
        if (std::find(options.unset.begin(), options.unset.end(), key) == options.unset.end())
            env_strings.push_back(key + "=" + value);
    }
    // These arrays point into argv_strings and env_strings, which must not change between here and
    // execve. Both need the closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(errno_text("pseudo-terminal"));
    char slave_name[128];
    if (ptsname_r(master_, slave_name, sizeof slave_name) != 0)
        throw std::runtime_error(errno_text("ptsname"));
    // The parent opens the slave itself so that the size is set and the initial modes are read
    // before the program starts. Close-on-exec drops this descriptor in the child, while the
    // copies dup2 makes on 0, 1 and 2 stay open.
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw std::runtime_error(errno_text(slave_name));
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    ioctl(slave, TIOCSWINSZ, &ws);
    tcgetattr(slave, &initial_modes_);

    // out_pipe stays at -1 unless a pipe is asked for, and the parent tests that after the fork.
    int err_pipe[2], out_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(errno_text("pipe"));
    if (options.stdout_to == Stream::Pipe && pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(errno_text("pipe"));

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(errno_text("fork"));
    if (pid_ == 0) {
        // Child: only async-signal-safe calls from here on.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(options.stdin_to == Stream::Terminal ? slave : null_fd, 0);
        int out = options.stdout_to == Stream::Terminal ? slave
                  : options.stdout_to == Stream::Pipe   ? out_pipe[1]
                                                        : null_fd;
        dup2(out, 1);
        dup2(err_pipe[1], 2);
        if (null_fd > 2)
            close(null_fd);
        // A blocked or ignored signal stays so across execve. Resetting both keeps the test
        // runner's own settings from changing how the program reacts.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGWINCH})
            signal(sig, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        static const char msg[] = "e2e harness: cannot execute the program\n";
        (void)!write(2, msg, sizeof msg - 1);
        // _exit rather than exit, so the copied test process does not flush its buffers or run its
        // exit handlers a second time.
        _exit(127);
    }

    // The parent must give up its write ends. With the slave still open here the master would
    // never report its end, and the stderr pipe would never reach end of file, so wait_exit()
    // could not see the streams drained.
    close(slave);
    close(err_pipe[1]);
    stderr_fd_ = err_pipe[0];
    // pump() reads each descriptor until EAGAIN, so a blocking one would hang it after the last
    // byte.
    set_nonblocking(stderr_fd_);
    if (out_pipe[0] >= 0) {
        close(out_pipe[1]);
        stdout_fd_ = out_pipe[0];
        set_nonblocking(stdout_fd_);
    }
    set_nonblocking(master_);
    master_open_ = true;
}

Terminal::~Terminal()
{
    // Picks up a child that has already ended, so SIGKILL goes only to a process not yet reaped.
    // The blocking reap then leaves no zombie, and the card is removed only once its user is gone.
    reap(false);
    if (status_.kind == ExitStatus::Kind::Running) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    for (int fd : {master_, stderr_fd_, stdout_fd_})
        if (fd >= 0)
            close(fd);
    if (own_card_)
        remove_simulated_card(card_);
}

void Terminal::reap(bool block)
{
    // Once a status is recorded waitpid is not called again, since the process id may by then
    // belong to another process.
    if (pid_ <= 0 || status_.kind != ExitStatus::Kind::Running)
        return;
    int st = 0;
    pid_t r;
    do
        r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means the child still runs, and the status stays Running.
    if (r == pid_) {
        if (WIFEXITED(st))
            status_ = ExitStatus::code(WEXITSTATUS(st));
        else if (WIFSIGNALED(st))
            status_ = ExitStatus::signal(WTERMSIG(st));
    }
}

bool Terminal::pump(Millis wait)
{
    pollfd fds[3];
    // Maps each poll slot back to its stream: 0 the terminal, 1 stderr, 2 stdout. Closed streams
    // take no slot, so a slot number alone does not tell them apart.
    int which[3];
    int n = 0;
    if (master_open_) {
        fds[n] = {master_, POLLIN, 0};
        which[n++] = 0;
    }
    if (stderr_fd_ >= 0) {
        fds[n] = {stderr_fd_, POLLIN, 0};
        which[n++] = 1;
    }
    if (stdout_fd_ >= 0) {
        fds[n] = {stdout_fd_, POLLIN, 0};
        which[n++] = 2;
    }
    bool got = false;
    // Every stream has ended but the process may not have. The short sleep, 5 ms at most, keeps
    // the waiting loops from spinning until it does.
    if (n == 0) {
        reap(false);
        if (wait.count() > 0 && status_.kind == ExitStatus::Kind::Running)
            std::this_thread::sleep_for(std::min(wait, Millis{5}));
        return false;
    }
    int r = ::poll(fds, n, static_cast<int>(wait.count()));
    if (r > 0) {
        for (int i = 0; i < n; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up is reported without it, and
            // the read is what finds the end of the stream.
            if (fds[i].revents == 0)
                continue;
            char buf[8192];
            for (;;) {
                ssize_t len = read(fds[i].fd, buf, sizeof buf);
                if (len > 0) {
                    got = true;
                    if (which[i] == 0) {
                        // The raw bytes are kept as well as parsed, since output() and
                        // wait_for_output() need the sequences themselves.
                        output_.append(buf, len);
                        vterm_input_write(vt_->vt, buf, len);
                    } else if (which[i] == 1) {
                        stderr_.append(buf, len);
                    } else {
                        stdout_.append(buf, len);
                    }
                    continue;
                }
                if (len < 0 && errno == EINTR)
                    continue;
                if (len < 0 && errno == EAGAIN)
                    break;
                // End of the stream (EIO on the master: no writer is left).
                if (which[i] == 0) {
                    // Only the flag changes. master_ stays open for modes() and resize(), and the
                    // destructor closes it.
                    master_open_ = false;
                } else if (which[i] == 1) {
                    close(stderr_fd_);
                    stderr_fd_ = -1;
                } else {
                    close(stdout_fd_);
                    stdout_fd_ = -1;
                }
                break;
            }
        }
    }
    if (master_open_ && !vt_->to_program.empty()) {
        // The queue is emptied before writing because write_all() may call pump() again, which
        // would otherwise send the same answers twice.
        std::string answers = std::move(vt_->to_program);
        vt_->to_program.clear();
        write_all(answers);
    }
    reap(false);
    return got;
}

void Terminal::write_all(std::string_view bytes)
{
    // The deadline is looked at only when the terminal takes no more bytes. When it passes, or the
    // program has ended, the rest is dropped without a report, and the caller's next wait shows
    // the effect.
    auto deadline = Clock::now() + DEFAULT_TIMEOUT;
    while (!bytes.empty() && master_open_) {
        ssize_t len = write(master_, bytes.data(), bytes.size());
        if (len > 0) {
            bytes.remove_prefix(static_cast<size_t>(len));
        } else if (len < 0 && errno == EINTR) {
            continue;
        } else if (len < 0 && errno == EAGAIN) {
            // The program is not reading: keep taking its output meanwhile,
            // so that neither side blocks the other.
            std::string pending = std::move(vt_->to_program);
            // Answers already waiting are set aside so that the nested pump does not send them,
            // then put back ahead of any that it adds.
            vt_->to_program.clear();
            pump(Millis{10});
            vt_->to_program = std::move(pending) + vt_->to_program;
            if (Clock::now() > deadline || status_.kind != ExitStatus::Kind::Running)
                return;
        } else {
            return;  // the program is gone
        }
    }
}

void Terminal::poll()
{
    pump(Millis{0});
}

Replay::Replay(int rows, int cols) : vt_(std::make_unique<Terminal::Emulator>(rows, cols)) {}

Replay::~Replay() = default;

void Replay::feed(std::string_view bytes)
{
    vterm_input_write(vt_->vt, bytes.data(), bytes.size());
}

Screen Replay::screen() const
{
    return vt_->snapshot();
}

Screen Terminal::screen()
{
    pump(Millis{0});
    return vt_->snapshot();
}

std::string Terminal::key_bytes(Key key)
{
    // Answers waiting for the program are held back, so the queue contains just this key's bytes
    // when it is read. Nothing is written, and the queue is restored before returning.
    std::string before = std::move(vt_->to_program);
    vt_->to_program.clear();
    int n = static_cast<int>(key);
    if (key == Key::Space)
        vterm_keyboard_unichar(vt_->vt, ' ', VTERM_MOD_NONE);
    else if (key >= Key::F1 && key <= Key::F12)
        vterm_keyboard_key(vt_->vt, VTermKey(VTERM_KEY_FUNCTION(n - static_cast<int>(Key::F1) + 1)),
                           VTERM_MOD_NONE);
    else {
        VTermKey vk = VTERM_KEY_NONE;
        switch (key) {
        case Key::Esc:
            vk = VTERM_KEY_ESCAPE;
            break;
        case Key::Tab:
            vk = VTERM_KEY_TAB;
            break;
        case Key::Enter:
            vk = VTERM_KEY_ENTER;
            break;
        case Key::Backspace:
            vk = VTERM_KEY_BACKSPACE;
            break;
        case Key::Up:
            vk = VTERM_KEY_UP;
            break;
        case Key::Down:
            vk = VTERM_KEY_DOWN;
            break;
        case Key::Left:
            vk = VTERM_KEY_LEFT;
            break;
        case Key::Right:
            vk = VTERM_KEY_RIGHT;
            break;
        case Key::Home:
            vk = VTERM_KEY_HOME;
            break;
        case Key::End:
            vk = VTERM_KEY_END;
            break;
        case Key::PgUp:
            vk = VTERM_KEY_PAGEUP;
            break;
        case Key::PgDn:
            vk = VTERM_KEY_PAGEDOWN;
            break;
        case Key::Ins:
            vk = VTERM_KEY_INS;
            break;
        case Key::Del:
            vk = VTERM_KEY_DEL;
            break;
        default:
            break;
        }
        vterm_keyboard_key(vt_->vt, vk, VTERM_MOD_NONE);
    }
    std::string bytes = std::move(vt_->to_program);
    vt_->to_program = std::move(before);
    return bytes;
}

void Terminal::type(Key key)
{
    // Output already waiting may switch the keyboard mode, and the key has to be encoded after
    // that. Up, for one, is ESC [ A normally and ESC O A in application cursor mode.
    pump(Millis{0});
    write_all(key_bytes(key));
}

void Terminal::type(std::initializer_list<Key> keys)
{
    for (Key key : keys)
        type(key);
}

void Terminal::type_text(std::string_view text)
{
    pump(Millis{0});
    write_all(text);
}

void Terminal::ctrl(char letter)
{
    // Lower case is folded to upper and the low five bits kept: 'c' is 99, less 32 is 67, and 67 &
    // 0x1F is 3. '@' gives 0, which is why the view below states its length.
    char byte = static_cast<char>((letter >= 'a' && letter <= 'z' ? letter - 32 : letter) & 0x1F);
    send_raw(std::string_view(&byte, 1));
}

void Terminal::alt(char key)
{
    const char bytes[] = {'\x1b', key};
    send_raw(std::string_view(bytes, 2));
}

void Terminal::send_raw(std::string_view bytes)
{
    pump(Millis{0});
    write_all(bytes);
}

bool Terminal::running()
{
    pump(Millis{0});
    return status_.kind == ExitStatus::Kind::Running;
}

bool Terminal::wait_stable(Millis quiet, Millis timeout)
{
    auto deadline = Clock::now() + timeout;
    // Silence counts from the call, so even an idle program is watched for the whole quiet time.
    // With 250 ms, output at 100 and 300 ms gives true at about 550 ms.
    auto last = Clock::now();
    for (;;) {
        auto now = Clock::now();
        if (now - last >= quiet)
            return true;
        if (now >= deadline)
            return false;
        bool ended = status_.kind != ExitStatus::Kind::Running && !master_open_;
        if (ended)
            return true;
        auto wait = std::min(std::chrono::duration_cast<Millis>(quiet - (now - last)),
                             std::chrono::duration_cast<Millis>(deadline - now));
        // The cast to milliseconds cuts fractions, so a remainder under 1 ms would become 0 and
        // the loop would spin; at least 1 ms is waited.
        if (pump(std::max(wait, Millis{1})))
            last = Clock::now();
    }
}

bool Terminal::wait_until(const std::function<bool()>& condition, Millis timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // The condition is tested after reading and before the end of the program is considered,
        // so a program's last output can still satisfy it. It is also tested at least once with a
        // timeout of zero.
        pump(Millis{0});
        if (condition())
            return true;
        if (status_.kind != ExitStatus::Kind::Running && !master_open_)
            return false;
        auto now = Clock::now();
        if (now >= deadline)
            return false;
        pump(std::min(Millis{50}, std::chrono::duration_cast<Millis>(deadline - now)));
    }
}

bool Terminal::wait_for(const std::function<bool(const Screen&)>& condition, Millis timeout)
{
    // wait_until() has just pumped, so the snapshot is taken directly instead of through screen(),
    // which would pump again.
    return wait_until([&] { return condition(vt_->snapshot()); }, timeout);
}

bool Terminal::wait_for_text(std::string_view cp437, Millis timeout)
{
    return wait_for([&](const Screen& s) { return s.contains(cp437); }, timeout);
}

bool Terminal::wait_for_text_at(int row, int col, std::string_view cp437, Millis timeout)
{
    std::string wanted(cp437);
    // Undrawn cells read as code 32 in a snapshot, so a code 0 in the wanted text is turned into a
    // space to match them.
    std::replace(wanted.begin(), wanted.end(), '\0', ' ');
    return wait_for(
        [&](const Screen& s) { return s.text(row, col, static_cast<int>(wanted.size())) == wanted; },
        timeout);
}

bool Terminal::wait_for_output(std::string_view bytes, Millis timeout)
{
    // Searches everything since the start, so bytes that arrived before this call count too.
    return wait_until([&] { return output_.find(bytes) != std::string::npos; }, timeout);
}

ExitStatus Terminal::wait_exit(Millis timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        pump(Millis{0});
        // The process can end while its last bytes are still unread, so its status alone is not
        // enough to return early.
        bool drained = !master_open_ && stderr_fd_ < 0 && stdout_fd_ < 0;
        if (status_.kind != ExitStatus::Kind::Running && drained)
            return status_;
        auto now = Clock::now();
        if (now >= deadline)
            return status_.kind == ExitStatus::Kind::Running ? ExitStatus{ExitStatus::Kind::TimedOut, 0}
                                                             : status_;
        pump(std::min(Millis{50}, std::chrono::duration_cast<Millis>(deadline - now)));
    }
}

void Terminal::send_signal(int sig)
{
    if (status_.kind == ExitStatus::Kind::Running)
        kill(pid_, sig);
}

void Terminal::resize(int rows, int cols)
{
    // Earlier output is parsed at the old size. The emulator is resized before the program is
    // told, so the redraw that follows meets the new size.
    pump(Millis{0});
    vterm_set_size(vt_->vt, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
    // The kernel signals the terminal's foreground process group; a program
    // that is not in it (its streams elsewhere) is told directly.
    if (tcgetpgrp(master_) != pid_)
        send_signal(SIGWINCH);
}

termios Terminal::modes() const
{
    // Zero-filled first, so a failed call gives empty modes rather than stray values.
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

bool Terminal::used_alternate_screen() const
{
    return vt_->alternate_seen;
}

bool Terminal::pen_is_default() const
{
    VTermState* state = vterm_obtain_state(vt_->vt);
    VTermValue v;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
    // Each result is taken at once because v is reused by the next query. Nothing is pumped here,
    // so the answer covers only output already read.
    bool fg_default = VTERM_COLOR_IS_DEFAULT_FG(&v.color);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
    bool bg_default = VTERM_COLOR_IS_DEFAULT_BG(&v.color);
    bool plain = true;
    for (VTermAttr a : {VTERM_ATTR_BOLD, VTERM_ATTR_BLINK, VTERM_ATTR_REVERSE}) {
        vterm_state_get_penattr(state, a, &v);
        plain = plain && !v.boolean;
    }
    // Underline is a number, the style of the line, and not a boolean like the three above, so it
    // is checked apart: 0 means none.
    vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
    return fg_default && bg_default && plain && v.number == 0;
}

int Terminal::bell_count() const
{
    return vt_->bells;
}
const std::string& Terminal::title() const
{
    return vt_->title;
}

}  // namespace pxb::e2e
