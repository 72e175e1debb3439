#include "terminal_keys.h"

#include "key_decoder.h"

#include <cctype>
#include <cstdio>
#include <curses.h>

namespace {

// Sequences some terminals send whatever their terminfo entry says (tmux
// and screen in particular), taken where the entry leaves them free.
// Modified keys without a word of their own are bound to IGNORED_KEY so
// that they do not arrive as Esc and stray characters.
struct KeySequence {
    const char* bytes;
    int key;
};
constexpr int IGNORED_KEY = ALT_KEY_BASE - 1;
constexpr KeySequence fallback_keys[] = {
    {"\033[A", KEY_UP},     {"\033OA", KEY_UP},      {"\033[B", KEY_DOWN},
    {"\033OB", KEY_DOWN},   {"\033[C", KEY_RIGHT},   {"\033OC", KEY_RIGHT},
    {"\033[D", KEY_LEFT},   {"\033OD", KEY_LEFT},    {"\033[H", KEY_HOME},
    {"\033OH", KEY_HOME},   {"\033[1~", KEY_HOME},   {"\033[7~", KEY_HOME},
    {"\033[F", KEY_END},    {"\033OF", KEY_END},     {"\033[4~", KEY_END},
    {"\033[8~", KEY_END},   {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},
    {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},  {"\033[Z", KEY_BTAB},
    {"\033OM", KEY_ENTER},  {"\033OP", KEY_F(1)},    {"\033OQ", KEY_F(2)},
    {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},    {"\033[11~", KEY_F(1)},
    {"\033[12~", KEY_F(2)}, {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},
    {"\033[[A", KEY_F(1)},  {"\033[[B", KEY_F(2)},   {"\033[[C", KEY_F(3)},
    {"\033[[D", KEY_F(4)},  {"\033[[E", KEY_F(5)},   {"\033[15~", KEY_F(5)},
    {"\033[17~", KEY_F(6)}, {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)},
    {"\033[24~", KEY_F(12)},
};

// xterm-style modified keys: CSI 1 ; m X and CSI n ; m ~. Shift gives the
// plain key's word, as the BIOS does for the grey keys.
void define_modified_keys()
{
    struct Final { char letter; int key; int shifted; };
    constexpr Final letters[] = {
        {'A', KEY_UP, KEY_SR},      {'B', KEY_DOWN, KEY_SF},   {'C', KEY_RIGHT, KEY_SRIGHT},
        {'D', KEY_LEFT, KEY_SLEFT}, {'H', KEY_HOME, KEY_SHOME}, {'F', KEY_END, KEY_SEND},
        {'P', 0, 0}, {'Q', 0, 0}, {'R', 0, 0}, {'S', 0, 0},
    };
    struct Tilde { int number; int shifted; };
    constexpr Tilde tildes[] = {
        {2, KEY_SIC}, {3, KEY_SDC}, {5, KEY_SPREVIOUS}, {6, KEY_SNEXT}, {15, 0}, {17, 0},
        {18, 0}, {19, 0}, {20, 0}, {21, 0}, {23, 0}, {24, 0},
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

} // namespace

void define_missing_keys()
{
    for (const KeySequence& k : fallback_keys)
        if (key_defined(k.bytes) == 0)
            define_key(k.bytes, k.key);
    define_modified_keys();
    // Alt+letter and Alt+digit arrive as ESC and the character.
    char bytes[3] = {'\033', 0, 0};
    for (const char* c = "abcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c) {
        bytes[1] = *c;
        if (key_defined(bytes) == 0)
            define_key(bytes, ALT_KEY_BASE + *c);
        bytes[1] = char(std::toupper(*c));
        if (bytes[1] != *c && key_defined(bytes) == 0)
            define_key(bytes, ALT_KEY_BASE + *c);
    }
}
