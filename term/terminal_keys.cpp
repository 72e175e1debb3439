// SPDX-License-Identifier: MIT
#include "terminal_keys.h"

#include "key_decoder.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <curses.h>
#include <term.h>

namespace {

// Sequences some terminals send whatever their terminfo entry says (tmux
// and screen in particular), taken where the entry leaves them free.
// Modified keys without a word of their own are bound to IGNORED_KEY so
// that they do not arrive as Esc and stray characters.
struct KeySequence {
    const char* bytes;
    int key;
};
constexpr KeySequence fallback_keys[] = {
    {"\033[A", KEY_UP},      {"\033OA", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033OB", KEY_DOWN},
    {"\033[C", KEY_RIGHT},   {"\033OC", KEY_RIGHT},   {"\033[D", KEY_LEFT},    {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},    {"\033OH", KEY_HOME},    {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},
    {"\033[F", KEY_END},     {"\033OF", KEY_END},     {"\033[4~", KEY_END},    {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
    {"\033[Z", KEY_BTAB},    {"\033OM", KEY_ENTER},   {"\033OP", KEY_F(1)},    {"\033OQ", KEY_F(2)},
    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},    {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},
    {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},  {"\033[[A", KEY_F(1)},   {"\033[[B", KEY_F(2)},
    {"\033[[C", KEY_F(3)},   {"\033[[D", KEY_F(4)},   {"\033[[E", KEY_F(5)},   {"\033[15~", KEY_F(5)},
    {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},
    {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
};

// xterm-style modified keys: CSI 1 ; m X and CSI n ; m ~. Shift gives the
// plain key's word, as the BIOS does for the grey keys.
void define_modified_keys()
{
    struct Final {
        char letter;
        int key;
        int shifted;
    };
    constexpr Final letters[] = {
        {'A', KEY_UP, KEY_SR},
        {'B', KEY_DOWN, KEY_SF},
        {'C', KEY_RIGHT, KEY_SRIGHT},
        {'D', KEY_LEFT, KEY_SLEFT},
        {'H', KEY_HOME, KEY_SHOME},
        {'F', KEY_END, KEY_SEND},
        {'P', 0, 0},
        {'Q', 0, 0},
        {'R', 0, 0},
        {'S', 0, 0},
    };
    struct Tilde {
        int number;
        int shifted;
    };
    constexpr Tilde tildes[] = {
        {2, KEY_SIC},   {3, KEY_SDC}, {5, KEY_SPREVIOUS},
        {6, KEY_SNEXT}, {15, 0},      {17, 0},
        {18, 0},        {19, 0},      {20, 0},
        {21, 0},        {23, 0},      {24, 0},
    };
    char bytes[16];
    for (int modifier = 2; modifier <= 8; ++modifier) {
        for (const Final& f : letters) {
            std::snprintf(bytes, sizeof bytes, "\033[1;%d%c", modifier, f.letter);
            if (key_defined(bytes) == 0)
                define_key(bytes, modifier == 2 && f.shifted ? f.shifted : IGNORED_KEY);
        }
        for (const Tilde& t : tildes) {
            std::snprintf(bytes, sizeof bytes, "\033[%d;%d~", t.number, modifier);
            if (key_defined(bytes) == 0)
                define_key(bytes, modifier == 2 && t.shifted ? t.shifted : IGNORED_KEY);
        }
    }
}

// The numeric keypad in application mode, as the VT100 defined it and
// xterm and tmux extend it (ESC O and one letter); the Linux console sends
// the operators as ESC O l, S, R and Q instead. These are bound whatever the
// terminfo entry says (xterm's names keypad 7 "ka1", a cursor key).
constexpr KeySequence keypad_keys[] = {
    {"\033Op", KEYPAD_KEY_BASE + '0'}, {"\033Oq", KEYPAD_KEY_BASE + '1'}, {"\033Or", KEYPAD_KEY_BASE + '2'},
    {"\033Os", KEYPAD_KEY_BASE + '3'}, {"\033Ot", KEYPAD_KEY_BASE + '4'}, {"\033Ou", KEYPAD_KEY_BASE + '5'},
    {"\033Ov", KEYPAD_KEY_BASE + '6'}, {"\033Ow", KEYPAD_KEY_BASE + '7'}, {"\033Ox", KEYPAD_KEY_BASE + '8'},
    {"\033Oy", KEYPAD_KEY_BASE + '9'}, {"\033On", KEYPAD_KEY_BASE + '.'}, {"\033OM", KEY_ENTER},
};
constexpr KeySequence xterm_keypad_operators[] = {
    {"\033Ok", KEYPAD_KEY_BASE + '+'}, {"\033Om", KEYPAD_KEY_BASE + '-'}, {"\033Oj", KEYPAD_KEY_BASE + '*'},
    {"\033Oo", KEYPAD_KEY_BASE + '/'}, {"\033OX", IGNORED_KEY},  // keypad =
    {"\033Ol", IGNORED_KEY},                                     // keypad ,
};
constexpr KeySequence linux_keypad_operators[] = {
    {"\033Ol", KEYPAD_KEY_BASE + '+'},
    {"\033OS", KEYPAD_KEY_BASE + '-'},
    {"\033OR", KEYPAD_KEY_BASE + '*'},
    {"\033OQ", KEYPAD_KEY_BASE + '/'},
};

void bind(const KeySequence& k)
{
    if (key_defined(k.bytes) != k.key) {
        define_key(k.bytes, 0);  // drops the entry's own binding
        define_key(k.bytes, k.key);
    }
}

// Input from ncurses: a character (OK), a key code (KEY_CODE_YES) or none
// (ERR).
struct Input {
    int status = ERR;
    wint_t code = 0;
};

// Waits up to wait_ms for input; 0: takes only what is there.
Input read_input(int wait_ms)
{
    Input in;
    if (wait_ms > 0)
        wtimeout(stdscr, wait_ms);
    in.status = wget_wch(stdscr, &in.code);
    if (wait_ms > 0)
        nodelay(stdscr, TRUE);
    return in;
}

// How long the rest of a sequence may take to arrive after its start.
constexpr int SEQUENCE_REST_MS = 25;

}  // namespace

void define_missing_keys(bool linux_console)
{
    for (const KeySequence& k : keypad_keys)
        bind(k);
    if (linux_console)
        for (const KeySequence& k : linux_keypad_operators)
            bind(k);
    else
        for (const KeySequence& k : xterm_keypad_operators)
            bind(k);
    for (const KeySequence& k : fallback_keys)
        if (key_defined(k.bytes) == 0)
            define_key(k.bytes, k.key);
    // Shift+Tab, which the linux entry gives to its extended kcbt2 (a code
    // with no PC word).
    bind({"\033[Z", KEY_BTAB});
    define_modified_keys();
    // Alt+letter and Alt+digit arrive as ESC and the character. ESC O is
    // the start of the keypad's sequences: its Alt+O is read by KeyReader.
    char bytes[3] = {'\033', 0, 0};
    for (const char* c = "abcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c) {
        bytes[1] = *c;
        if (key_defined(bytes) == 0)
            define_key(bytes, ALT_KEY_BASE + *c);
        bytes[1] = char(std::toupper(*c));
        if (bytes[1] != *c && bytes[1] != 'O' && key_defined(bytes) == 0)
            define_key(bytes, ALT_KEY_BASE + *c);
    }
}

std::optional<uint16_t> KeyReader::next(bool& resized)
{
    resized = false;
    for (;;) {
        Input in;
        if (pending_) {
            in = {pending_status_, pending_code_};
            pending_ = false;
        } else {
            in = read_input(0);
        }
        if (in.status == ERR)
            return std::nullopt;
        if (in.status == KEY_CODE_YES && in.code == KEY_RESIZE) {
            resized = true;
            return std::nullopt;
        }
        if (in.status == KEY_CODE_YES && in.code == KEY_MOUSE) {
            if (!mouse_) {
                skip_mouse_report();
                continue;
            }
            // One KEY_MOUSE may stand for several reports (a press and its
            // release): each is taken from ncurses' queue, the press kept.
            bool pressed = false;
            for (MEVENT event{}; getmouse(&event) == OK; event = MEVENT{}) {
                if ((event.bstate & BUTTON1_PRESSED) && !pressed) {
                    click_ = MouseClick{event.y, event.x};
                    pressed = true;
                }
            }
            if (pressed)
                return std::nullopt;
            continue;
        }
        // The 8-bit forms of the sequences below (C1 controls), which no
        // key sends: a control sequence, a string, one more character.
        if (in.status == OK && in.code == 0x9B) {
            skip_control_sequence();
            continue;
        }
        if (in.status == OK &&
            (in.code == 0x90 || in.code == 0x98 || in.code == 0x9D || in.code == 0x9E || in.code == 0x9F)) {
            skip_string();
            continue;
        }
        if (in.status == OK && in.code == 0x8F) {
            read_input(SEQUENCE_REST_MS);
            continue;
        }
        if (in.status == KEY_CODE_YES || in.code != 0x1B) {
            if (std::optional<uint16_t> word = bios_key_word(in.status == KEY_CODE_YES, in.code))
                return word;
            continue;
        }
        // ESC that ncurses could not match to a key it knows: the Esc key,
        // Alt with a key, or a sequence nobody taught it.
        const std::optional<uint16_t> esc = bios_key_word(false, 0x1B);
        const Input follow = read_input(0);
        if (follow.status == ERR)
            return esc;
        // Alt+Backspace: ESC and the one byte ncurses names the Backspace
        // key. Nothing, as the keyboard service has no word for it.
        if (follow.status == KEY_CODE_YES && follow.code == KEY_BACKSPACE)
            continue;
        // Another sequence (or ESC): the Esc key, typed just before a key.
        if (follow.code == 0x1B || follow.status == KEY_CODE_YES) {
            pending_ = true;
            pending_status_ = follow.status;
            pending_code_ = follow.code;
            return esc;
        }
        if (follow.code == '[') {
            skip_control_sequence();
            continue;
        }
        // An operating system command (a terminal's answer about its colours
        // or title), never a key: Alt+] has no word.
        if (follow.code == ']') {
            skip_string();
            continue;
        }
        if (follow.code == 'O') {
            // An unknown keypad or function key (ESC O and one character),
            // else Alt+O.
            if (read_input(SEQUENCE_REST_MS).status == ERR)
                return alt_key_word('O');
            continue;
        }
        if (follow.code >= 0x20 && follow.code < 0x7F) {
            if (std::optional<uint16_t> word = alt_key_word(follow.code))
                return word;
        }
        // Alt with a control key (Enter, Tab, Backspace): nothing.
    }
}

void KeyReader::skip_mouse_report()
{
    // ncurses took the report's start as the mouse key: the SGR form goes on
    // as a control sequence, the older form with three bytes.
    const char* start = key_mouse;
    const size_t length = start && start != reinterpret_cast<const char*>(-1) ? std::strlen(start) : 0;
    if (length > 0 && start[length - 1] == '<') {
        skip_control_sequence();
        return;
    }
    for (int i = 0; i < 3; ++i)
        if (read_input(SEQUENCE_REST_MS).status == ERR)
            return;
}

std::optional<MouseClick> KeyReader::take_click()
{
    std::optional<MouseClick> click = click_;
    click_.reset();
    return click;
}

void KeyReader::skip_string()
{
    // Up to BEL or the string terminator (ESC \, or its C1 form).
    for (;;) {
        const Input in = read_input(SEQUENCE_REST_MS);
        if (in.status == ERR || (in.status == OK && (in.code == 0x07 || in.code == 0x9C)))
            return;
        if (in.status == OK && in.code == 0x1B) {
            const Input end = read_input(SEQUENCE_REST_MS);
            if (end.status != OK || end.code != '\\') {
                pending_ = end.status != ERR;
                pending_status_ = end.status;
                pending_code_ = end.code;
            }
            return;
        }
    }
}

void KeyReader::skip_control_sequence()
{
    // Parameter and intermediate bytes up to the final byte.
    for (;;) {
        const Input in = read_input(SEQUENCE_REST_MS);
        if (in.status != OK)
            return;
        if (in.code >= 0x40 && in.code <= 0x7E)
            return;
        if (in.code < 0x20 || in.code > 0x3F) {
            pending_ = true;
            pending_status_ = in.status;
            pending_code_ = in.code;
            return;
        }
    }
}
