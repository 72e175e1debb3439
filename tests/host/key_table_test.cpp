// SPDX-License-Identifier: MIT
// The bytes that xterm, tmux and the Linux console send for keys, through
// ncurses (with each terminal's terminfo entry) and the host's key reader,
// against the words a PC keyboard gives for those keys. The words are
// written from the PC keyboard's scan codes, key by key.
#include "terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Words = std::vector<uint16_t>;

struct KeyRow {
    const char* key;
    std::string bytes;
    Words words;
};

// The keys every xterm-like terminal sends alike in the modes the host sets
// (application keypad and cursor keys).
const std::vector<KeyRow> xterm_family_rows = {
    // The numeric keypad, NumLock on: digit or operator, keypad scan code.
    {"Keypad0", "\033Op", {0x5230}},
    {"Keypad1", "\033Oq", {0x4F31}},
    {"Keypad2", "\033Or", {0x5032}},
    {"Keypad3", "\033Os", {0x5133}},
    {"Keypad4", "\033Ot", {0x4B34}},
    {"Keypad5", "\033Ou", {0x4C35}},
    {"Keypad6", "\033Ov", {0x4D36}},
    {"Keypad7", "\033Ow", {0x4737}},
    {"Keypad8", "\033Ox", {0x4838}},
    {"Keypad9", "\033Oy", {0x4939}},
    {"KeypadPlus", "\033Ok", {0x4E2B}},
    {"KeypadMinus", "\033Om", {0x4A2D}},
    {"KeypadTimes", "\033Oj", {0x372A}},
    {"KeypadSlash", "\033Oo", {0x352F}},
    {"KeypadPoint", "\033On", {0x532E}},
    {"KeypadEnter", "\033OM", {0x1C0D}},
    {"KeypadEquals", "\033OX", {}},
    // Function and cursor keys.
    {"F1", "\033OP", {0x3B00}},
    {"F4", "\033OS", {0x3E00}},
    {"F5", "\033[15~", {0x3F00}},
    {"F10", "\033[21~", {0x4400}},
    {"F12", "\033[24~", {0x8600}},
    {"Up", "\033OA", {0x4800}},
    {"Left", "\033[D", {0x4B00}},
    {"Del", "\033[3~", {0x5300}},
    {"PgDn", "\033[6~", {0x5100}},
    // Esc alone and twice.
    {"Esc", "\033", {0x011B}},
    {"EscEsc", "\033\033", {0x011B, 0x011B}},
    // Alt with printable keys: their Alt words, or nothing where only the
    // extended keyboard service has one.
    {"AltA", "\033a", {0x1E00}},
    {"AltShiftA", "\033A", {0x1E00}},
    {"AltO", "\033O", {0x1800}},
    {"Alt1", "\0331", {0x7800}},
    {"Alt0", "\0330", {0x8100}},
    {"AltExclamation", "\033!", {0x7800}},
    {"AltRightParen", "\033)", {0x8100}},
    {"AltMinus", "\033-", {0x8200}},
    {"AltUnderscore", "\033_", {0x8200}},
    {"AltEquals", "\033=", {0x8300}},
    {"AltPlus", "\033+", {0x8300}},
    {"AltSpace", "\033 ", {0x3920}},
    {"AltLeftBracket", "\033[", {}},
    {"AltComma", "\033,", {}},
    {"AltPeriod", "\033.", {}},
    {"AltSlash", "\033/", {}},
    {"AltSemicolon", "\033;", {}},
    {"AltBackquote", "\033`", {}},
    {"AltEnter", "\033\r", {}},
    {"AltTab", "\033\t", {}},
    {"AltBackspace", "\033\x7f", {}},
    // Esc typed just before a key's sequence stays Esc.
    {"EscThenF3", "\033\033OR", {0x011B, 0x3D00}},
    {"EscThenDown", "\033\033[B", {0x011B, 0x5000}},
    // Sequences nobody taught the host: read whole, dropped, and what
    // follows them still counts.
    {"UnknownTilde", "\033[99~x", {0x2D78}},
    {"BracketedPaste", "\033[200~", {}},
    {"MouseReport", "\033[<0;10;5Mq", {0x1071}},
    {"AltUp", "\033[1;3A", {}},
    {"CtrlF1", "\033[1;5P", {}},
    {"UnknownKeypad", "\033OZ", {}},
    {"KeypadThenLetter", "\033Osq", {0x5133, 0x1071}},
};

// xterm-style modified keys (CSI 1 ; m X, CSI n ; m ~) for the entries
// that leave them to the host's own table (screen, linux): Shift (m = 2)
// gives the plain key's word, as the BIOS does for the grey keys; Alt
// (m = 3) and Ctrl (m = 5) give nothing, as the keyboard service has no word
// for them.
const std::vector<KeyRow> modified_key_rows = {
    {"ShiftUp", "\033[1;2A", {0x4800}}, {"AltUp", "\033[1;3A", {}},
    {"CtrlUp", "\033[1;5A", {}},        {"ShiftLeft", "\033[1;2D", {0x4B00}},
    {"AltLeft", "\033[1;3D", {}},       {"ShiftEnd", "\033[1;2F", {0x4F00}},
    {"AltHome", "\033[1;3H", {}},       {"ShiftDel", "\033[3;2~", {0x5300}},
    {"AltDel", "\033[3;3~", {}},        {"ShiftPgUp", "\033[5;2~", {0x4900}},
    {"AltPgDn", "\033[6;3~", {}},       {"ShiftF1", "\033[1;2P", {}},
};

struct TerminalRows {
    const char* term;
    std::vector<KeyRow> rows;
};

const TerminalRows terminals[] = {
    {"xterm-256color", xterm_family_rows},
    {"screen-256color", modified_key_rows},
    {"linux", modified_key_rows},
    {"tmux-256color", xterm_family_rows},
    {"tmux-256color",
     {{"Home", "\033[1~", {0x4700}}, {"End", "\033[4~", {0x4F00}}, {"Ins", "\033[2~", {0x5200}}}},
    {"linux",
     {{"F1", "\033[[A", {0x3B00}},
      {"F5", "\033[[E", {0x3F00}},
      {"F6", "\033[17~", {0x4000}},
      {"Home", "\033[1~", {0x4700}},
      {"End", "\033[4~", {0x4F00}},
      {"PgUp", "\033[5~", {0x4900}},
      {"Up", "\033[A", {0x4800}},
      {"Esc", "\033", {0x011B}},
      // The entry's extended kcbt2 claims this; it is still Shift+Tab.
      {"ShiftTab", "\033[Z", {0x0F00}},
      // Keypad 5 with the console's NumLock off: the PC's keypad 5 then.
      {"Keypad5NumLockOff", "\033[G", {0x4C00}},
      // The console's application keypad.
      {"Keypad0", "\033Op", {0x5230}},
      {"Keypad9", "\033Oy", {0x4939}},
      {"KeypadPlus", "\033Ol", {0x4E2B}},
      {"KeypadMinus", "\033OS", {0x4A2D}},
      {"KeypadTimes", "\033OR", {0x372A}},
      {"KeypadSlash", "\033OQ", {0x352F}},
      {"KeypadEnter", "\033OM", {0x1C0D}},
      {"KeypadPoint", "\033On", {0x532E}},
      {"AltA", "\033a", {0x1E00}},
      {"AltMinus", "\033-", {0x8200}},
      {"AltComma", "\033,", {}},
      {"Unknown", "\033[99~", {}}}},
};

// ncurses on a pipe, with the terminal type's terminfo entry.
class PipedTerminal {
public:
    explicit PipedTerminal(const char* term)
    {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        int fds[2];
        if (pipe(fds) != 0)
            return;
        write_end_ = fds[1];
        in_ = fdopen(fds[0], "r");
        out_ = std::fopen("/dev/null", "w");
        screen_ = newterm(term, out_, in_);
        if (screen_ == nullptr)
            return;
        set_term(screen_);
        keypad(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        set_escdelay(25);
        define_missing_keys(std::string(term).starts_with("linux"));
    }
    ~PipedTerminal()
    {
        if (screen_) {
            endwin();
            delscreen(screen_);
        }
        if (write_end_ >= 0)
            close(write_end_);
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
    }
    bool ready() const { return screen_ != nullptr; }

    Words words_of(const std::string& bytes)
    {
        if (write(write_end_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            return {0xDEAD};
        Words words;
        bool resized = false;
        while (std::optional<uint16_t> word = reader_.next(resized))
            words.push_back(*word);
        return words;
    }

private:
    int write_end_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    SCREEN* screen_ = nullptr;
    KeyReader reader_;
};

std::string hex(const Words& words)
{
    std::string text;
    char word[8];
    for (uint16_t w : words) {
        std::snprintf(word, sizeof word, " %04X", w);
        text += word;
    }
    return text.empty() ? " (none)" : text;
}

TEST(KeyTable, TerminalsSequencesGiveThePcKeysWords)
{
    for (const TerminalRows& t : terminals) {
        PipedTerminal terminal(t.term);
        if (!terminal.ready()) {
            ADD_FAILURE() << "no terminfo entry for " << t.term;
            continue;
        }
        for (const KeyRow& row : t.rows)
            EXPECT_EQ(hex(terminal.words_of(row.bytes)), hex(row.words)) << t.term << " " << row.key;
    }
}

}  // namespace
