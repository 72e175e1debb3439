// SPDX-License-Identifier: MIT
#include "walk.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "dos_suite.h"

namespace pxb::walks {

namespace key = dos::key;

namespace {

// A generator of our own (splitmix64): the same numbers from the same seed
// with any standard library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        // The state moves on by a fixed odd step, wrapping at 64 bits as unsigned arithmetic is
        // defined to do, and the shifts and multiplications scramble a copy. The state itself
        // stays a plain counter.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be above zero, as the remainder divides by it; it is taken
    // unsigned, so a draw with the top bit set cannot turn negative.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // True for `percent` of the hundred values 0 to 99: 0 is never true, 100 is always true. One
    // number is drawn either way.
    bool chance(int percent) { return below(100) < percent; }
    // One of the keys, each with its weight.
    uint16_t pick(const std::vector<std::pair<uint16_t, int>>& weighted)
    {
        int total = 0;
        for (const auto& w : weighted)
            total += w.second;
        // `at` falls somewhere in the weights laid end to end, and the loop walks along them. With
        // weights 3, 1, 1 the total is 5: 0 to 2 give the first key, 3 the second (3 - 3 = 0,
        // below 1), 4 the third.
        int at = below(total);
        for (const auto& w : weighted) {
            if (at < w.second)
                return w.first;
            at -= w.second;
        }
        // With positive weights `at` is below their total, so the loop has returned before this;
        // it gives the function a value on every path.
        return weighted.back().first;
    }

private:
    // The only state. A walk depends on the number and order of the draws, so adding or dropping
    // one changes every key after it for the same seed.
    uint64_t state_;
};

// The first draw lifts F11 and F12 from 2 of the 65 table entries (about 3%) to about 27%, as the
// table below can still give them too.
uint16_t outside_key(Random& random)
{
    // F11 and F12 often: the keys where the PCs differ.
    if (random.chance(25))
        return random.chance(50) ? key::F11 : key::F12;
    const std::vector<OutsideKey>& keys = outside_keys();
    return keys[static_cast<size_t>(random.below(static_cast<int>(keys.size())))].word;
}

// pxbutil: the menu, and the function-testing screen with its digital
// output panel and its D/A panel.
std::vector<uint16_t> pxbutil_walk(const WalkSpec& plan, Random& random)
{
    // A model of where the keys have taken the program. It picks the weights for the next key and
    // tells how many Esc the walk needs at its end.
    enum class Screen { menu, outputs, da };
    Screen screen = Screen::menu;
    std::vector<uint16_t> keys;
    // With length 10 and 7 keys pressed, a panel has room for 1 more and then two Esc. F3 at the
    // menu uses up two, its own and the second Esc, so room can drop from 1 to -1 and the walk
    // come out one key longer than the length.
    auto room = [&] {
        // What is left before the keys that end the program.
        return plan.length - static_cast<int>(keys.size()) - (screen == Screen::menu ? 1 : 2);
    };
    // Every key goes through here, or `screen` would no longer match the keys. Esc is missing from
    // the menu's weights below, so the program is not ended before the last key.
    auto press = [&](uint16_t k) {
        keys.push_back(k);
        if (screen == Screen::menu && k == key::F3)
            screen = Screen::outputs;
        else if (screen != Screen::menu && k == key::ESC)
            screen = Screen::menu;
        else if (screen != Screen::menu && (k == key::TAB || k == key::LEFT || k == key::RIGHT))
            screen = screen == Screen::outputs ? Screen::da : Screen::outputs;
    };
    while (room() > 0) {
        // The chance is drawn only with outside keys on, so the same seed gives another walk with
        // them off.
        if (plan.outside_keys && random.chance(8)) {
            press(outside_key(random));
            continue;
        }
        switch (screen) {
        case Screen::menu:
            // F3 has 12 of 15, so a walk soon leaves the menu.
            press(random.pick({{key::F3, 12}, {key::F1, 1}, {key::ENTER, 1}, {key::character('x'), 1}}));
            break;
        case Screen::outputs:
            if (random.chance(20)) {
                // Down or up the bits, flipping each on the way: every bit
                // and its attribute both ways.
                uint16_t move = random.chance(50) ? key::DOWN : key::UP;
                // 3 to 16 bits.
                int bits = 3 + random.below(14);
                // Each turn presses two keys, hence room for more than one. None of them changes
                // the screen.
                for (int i = 0; i < bits && room() > 1; ++i) {
                    press(random.pick({{key::SPACE, 3}, {key::PGUP, 1}, {key::PGDN, 1}}));
                    press(move);
                }
                break;
            }
            press(random.pick({{key::SPACE, 6},
                               {key::PGUP, 3},
                               {key::PGDN, 3},
                               {key::UP, 4},
                               {key::DOWN, 4},
                               {key::HOME, 2},
                               {key::END, 2},
                               {key::TAB, 3},
                               {key::LEFT, 1},
                               {key::RIGHT, 1},
                               {key::ESC, 1}}));
            break;
        case Screen::da:
            if (random.chance(45)) {
                // A run long enough to reach 5.00 V or 0.00 V from anywhere
                // (50 coarse steps) and push against the clamp.
                uint16_t k = random.pick({{key::PGUP, 4}, {key::INS, 1}, {key::PGDN, 3}, {key::DEL, 1}});
                // Coarse runs are 20 to 60 keys long, fine ones 3 to 32.
                int length = k == key::PGUP || k == key::PGDN ? 20 + random.below(41) : 3 + random.below(30);
                for (int i = 0; i < length && room() > 0; ++i)
                    press(k);
                break;
            }
            press(random.pick({{key::PGUP, 2},
                               {key::PGDN, 2},
                               {key::INS, 2},
                               {key::DEL, 2},
                               {key::UP, 4},
                               {key::DOWN, 4},
                               {key::TAB, 2},
                               {key::LEFT, 1},
                               {key::RIGHT, 1},
                               {key::ESC, 1}}));
            break;
        }
    }
    // Two Esc from a panel, one from the menu: the 2 and 1 that `room` holds back.
    if (screen != Screen::menu)
        press(key::ESC);
    press(key::ESC);
    return keys;
}

// The demonstrations and pxbcal: a key for every step, Esc now and then.
std::vector<uint16_t> stepping_walk(const WalkSpec& plan, Random& random)
{
    std::vector<uint16_t> keys;
    // Exactly plan.length keys, with no closing Esc added; a length of zero or less gives an empty
    // walk.
    while (static_cast<int>(keys.size()) < plan.length) {
        if (plan.outside_keys && random.chance(70)) {
            keys.push_back(outside_key(random));
            continue;
        }
        // The letter and the digit are drawn first, in that order, even when another key is
        // picked: braces fix the order of evaluation, so it is the same with any compiler.
        keys.push_back(random.pick({{key::SPACE, 6},
                                    {key::ENTER, 3},
                                    {key::F3, 1},
                                    {key::TAB, 1},
                                    {key::character(static_cast<char>('a' + random.below(26))), 2},
                                    {key::character(static_cast<char>('0' + random.below(10))), 1},
                                    {key::ESC, 2}}));
    }
    return keys;
}

}  // namespace

const std::vector<OutsideKey>& outside_keys()
{
    // Built once, at the first call, so the reference stays good. Walks pick by index: adding or
    // moving an entry changes the walks of existing seeds.
    static const std::vector<OutsideKey> KEYS = [] {
        std::vector<OutsideKey> keys;
        for (uint16_t k :
             {key::F4, key::F5, key::F6, key::F7, key::F8, key::F9, key::F10, key::SHIFT_TAB, key::BACKSPACE})
            keys.push_back({k, Follows::every_pc});
        keys.push_back({key::F11, Follows::seabios});
        keys.push_back({key::F12, Follows::seabios});
        for (char c = 'a'; c <= 'z'; ++c)
            keys.push_back({key::alt(c), Follows::every_pc});
        // Ctrl with a letter where a terminal sends a byte of its own: not
        // H, I, J and M (Backspace, Tab, line feed and Enter to a terminal),
        // C, S, P, Q, Z (break, flow control and suspend to a terminal or to
        // DOS).
        for (const char* c = "abdefgklnortuvwxy"; *c != '\0'; ++c)
            keys.push_back({key::ctrl(*c), Follows::every_pc});
        for (const char* c = "-=[];'`\\,./"; *c != '\0'; ++c)
            keys.push_back({key::punctuation(*c), Follows::every_pc});
        return keys;
    }();
    return KEYS;
}

bool dosbox_drops(uint16_t word)
{
    // A key that is not in the table, such as Space, counts as not dropped.
    for (const OutsideKey& k : outside_keys()) {
        if (k.word == word)
            return k.follows == Follows::seabios;
    }
    return false;
}

std::vector<uint16_t> make_walk(const WalkSpec& plan)
{
    // The program's name is mixed in so that one seed does not send the same stream of draws to
    // different programs.
    Random random(plan.seed ^ std::hash<std::string>{}(plan.program));
    return plan.program == "pxbutil" ? pxbutil_walk(plan, random) : stepping_walk(plan, random);
}

std::string key_name(uint16_t word)
{
    static const std::map<uint16_t, std::string> NAMES = {
        {key::ESC, "Esc"},
        {key::TAB, "Tab"},
        {key::ENTER, "Enter"},
        {key::SPACE, "Space"},
        {key::F1, "F1"},
        {key::F2, "F2"},
        {key::F3, "F3"},
        {key::F4, "F4"},
        {key::F5, "F5"},
        {key::F6, "F6"},
        {key::F7, "F7"},
        {key::F8, "F8"},
        {key::F9, "F9"},
        {key::F10, "F10"},
        {key::F11, "F11"},
        {key::F12, "F12"},
        {key::HOME, "Home"},
        {key::UP, "Up"},
        {key::PGUP, "PgUp"},
        {key::LEFT, "Left"},
        {key::RIGHT, "Right"},
        {key::END, "End"},
        {key::DOWN, "Down"},
        {key::PGDN, "PgDn"},
        {key::INS, "Ins"},
        {key::DEL, "Del"},
        {key::SHIFT_TAB, "Shift+Tab"},
        {key::BACKSPACE, "Backspace"},
    };
    // Named keys are settled here, whatever their low byte, before the tests on it below.
    if (auto found = NAMES.find(word); found != NAMES.end())
        return found->second;
    char c = static_cast<char>(word & 0xFF);
    // A low byte of 0 means no character, and 1 to 26 are the control codes of A to Z. The whole
    // word is compared, not just that byte.
    if (c == 0 || (c >= 1 && c <= 26)) {
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            if (key::alt(letter) == word)
                return std::string("Alt+") + static_cast<char>(letter - 'a' + 'A');
            if (key::ctrl(letter) == word)
                return std::string("Ctrl+") + static_cast<char>(letter - 'a' + 'A');
        }
    }
    // Space is left out, having a name above. Bytes from 127 up fall through to the hex form, with
    // char signed or not.
    if (c > 32 && c < 127)
        return std::string("'") + c + "'";
    // Four hex digits and the terminating null take 5 of the 8 bytes; 0x1F would read 001F.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", word);
    return text;
}

// One line such as F3 Space Esc Esc, in the order pressed; an empty walk gives an empty string.
std::string describe_walk(const std::vector<uint16_t>& keys)
{
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i != 0)
            text += ' ';
        text += key_name(keys[i]);
    }
    return text;
}

}  // namespace pxb::walks
