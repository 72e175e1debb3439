// SPDX-License-Identifier: MIT
#include "terminal_key_words.h"

#include "fuzz_check.h"
#include "terminal_keys.h"

#include <clocale>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Screen {
    SCREEN* screen = nullptr;
    int input_fd = -1;  // ncurses reads the other end
    int pending_fd = -1;
    KeyReader reader;
};

Screen open_screen(const char* terminal)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    int pipe_fds[2];
    // Nothing reads the pipe while it is being written, so a blocking write to a full one would
    // hang; non-blocking, it fails and is reported.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        invariant_failed("no pipe for the terminal input");
    ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    FILE* in = ::fdopen(pipe_fds[0], "r");
    FILE* out = std::fopen("/dev/null", "w");
    Screen s;
    s.screen = in && out ? newterm(terminal, out, in) : nullptr;
    if (s.screen == nullptr)
        invariant_failed(std::string("ncurses cannot open a screen for ") + terminal);
    s.input_fd = pipe_fds[1];
    s.pending_fd = pipe_fds[0];
    set_term(s.screen);
    // As the host's terminal, but that every byte is in the pipe before the
    // first read: no wait for the rest of an escape sequence is needed.
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(0);
    // True for every name that begins with "linux", such as "linux-16color", and false for
    // "xterm".
    define_missing_keys(std::string_view(terminal).starts_with("linux"));
    return s;
}

Screen& screen_for(const char* terminal)
{
    // Allocated and never freed, so no destructor runs on the screens at exit. Adding an entry to
    // a map leaves references to the others valid.
    static auto& screens = *new std::map<std::string, Screen>;
    auto found = screens.find(terminal);
    if (found == screens.end())
        found = screens.emplace(terminal, open_screen(terminal)).first;
    // ncurses calls act on one current screen, and the previous call may have been for another
    // terminal.
    set_term(found->second.screen);
    return found->second;
}

int bytes_pending(const Screen& s)
{
    // Counts only bytes still in the pipe, not those ncurses has already taken; it stays 0 if the
    // ioctl fails.
    int count = 0;
    ::ioctl(s.pending_fd, FIONREAD, &count);
    return count;
}

}  // namespace

std::vector<uint16_t> key_words_from_terminal(const char* terminal, std::string_view bytes)
{
    Screen& s = screen_for(terminal);
    if (bytes.size() > INPUT_LIMIT)
        invariant_failed("more terminal input than the screen's pipe takes at once");
    if (!bytes.empty() && ::write(s.input_fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        invariant_failed("the terminal input does not fit in its pipe");

    // The host's key reader, until it and ncurses hold nothing more.
    std::vector<uint16_t> words;
    // Ends after two reads in a row that give no word and leave the pipe empty. A word or bytes
    // still in the pipe restart the count; a resize leaves it as it is.
    for (std::size_t reads = 0, idle = 0; idle < 2; ++reads) {
        // Bounds the loop should the reader stop making progress: with a limit of 4096, it fails
        // once 8195 reads have not finished the input.
        if (reads > 2 * INPUT_LIMIT + 2)
            invariant_failed("the key reader leaves terminal input unread");
        bool resized = false;
        if (std::optional<uint16_t> word = s.reader.next(resized)) {
            words.push_back(*word);
            idle = 0;
        } else if (!resized) {
            idle = bytes_pending(s) ? 0 : idle + 1;
        }
    }
    // Empties ncurses' input queue for this screen; the KeyReader in s is kept from call to call.
    flushinp();
    return words;
}
