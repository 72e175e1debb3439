// SPDX-License-Identifier: MIT
// Keypad keys (application keypad, as xterm sends them) and Alt with
// punctuation in the kit's programs: each acts as the PC key it stands for,
// with NumLock on. None leaves a screen as Esc would.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Terminal;

// The name serves only the failure messages; the bytes go to the terminal unchanged through
// send_raw().
struct Typed {
    const char* name;
    const char* bytes;
};

// Each sequence starts with ESC, so a program that took that byte alone would act as if Esc had
// been pressed. The demo test takes these entries in pairs, so their number has to stay even.
const Typed keypad_keys[] = {
    {"Keypad0", "\033Op"},     {"Keypad1", "\033Oq"},     {"Keypad2", "\033Or"},
    {"Keypad3", "\033Os"},     {"Keypad4", "\033Ot"},     {"Keypad5", "\033Ou"},
    {"Keypad6", "\033Ov"},     {"Keypad7", "\033Ow"},     {"Keypad8", "\033Ox"},
    {"Keypad9", "\033Oy"},     {"KeypadPlus", "\033Ok"},  {"KeypadMinus", "\033Om"},
    {"KeypadTimes", "\033Oj"}, {"KeypadSlash", "\033Oo"}, {"KeypadPoint", "\033On"},
    {"KeypadEnter", "\033OM"},
};
// Alt with keys that have no Alt word in the keyboard service: nothing.
const Typed alt_without_word[] = {
    {"AltLeftBracket", "\033["}, {"AltComma", "\033,"},  {"AltPeriod", "\033."},
    {"AltSlash", "\033/"},       {"AltEnter", "\033\r"},
};
// Alt with keys that have one.
const Typed alt_with_word[] = {{"AltMinus", "\033-"}, {"AltEquals", "\033="}};

const char MENU_PROMPT[] = ">>> Select function key F3, or press <Esc> to quit. <<<";
const char LEGEND[] = "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit";
// The demo's three steps in the order it shows them; each key that counts moves it on by one.
const char STEP_1[] = "The voltage on the DA channel 1 - 6 are now +5V";
const char STEP_2[] = "The voltage on the DA channel 1 - 6 are now 0V";
const char STEP_3[] = "The voltage on the DA channel 1 - 6 are now +2.5V";

TEST(KeypadAndAlt, LeaveNeitherTheUtilitysMenuNorItsFunctionTestingScreen)
{
    Terminal term(PXBUTIL);
    ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    // The reference for every keypad key below. No key may change it, so it need not be taken
    // again between keys.
    const pxb::e2e::Screen menu = term.screen();
    for (const Typed& key : keypad_keys) {
        term.send_raw(key.bytes);
        ASSERT_TRUE(term.wait_stable());
        // Checked apart from the screen, because a program that has ended can leave its last
        // picture standing.
        ASSERT_TRUE(term.running()) << key.name << " ended the utility at its menu";
        EXPECT_TRUE(pxb::e2e::screens_equal(menu, term.screen())) << key.name;
    }

    term.type(Key::F3);
    ASSERT_TRUE(term.wait_for_text(LEGEND)) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    const pxb::e2e::Screen testing = term.screen();
    // A failed ASSERT_TRUE leaves only this lambda, so the loops go on with the next key.
    auto stays = [&](const Typed& key) {
        term.send_raw(key.bytes);
        ASSERT_TRUE(term.wait_stable());
        ASSERT_TRUE(term.running()) << key.name;
        EXPECT_TRUE(pxb::e2e::screens_equal(testing, term.screen())) << key.name;
    };
    for (const Typed& key : keypad_keys)
        stays(key);
    for (const Typed& key : alt_without_word)
        stays(key);
    // Alt with minus or equals does reach the program as a key, but this screen has no use for it.
    // In the demo the same keys advance a step.
    for (const Typed& key : alt_with_word)
        stays(key);

    // The real Esc still works after all those sequences: once back to the menu, once more to
    // quit.
    term.type(Key::Esc);
    ASSERT_TRUE(term.wait_for_text(MENU_PROMPT)) << term.screen().dump();
    term.type(Key::Esc);
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

// The text comes first and the quiet after it, so that a screen saved next is not half drawn.
// False if either wait fails.
bool shows_step(Terminal& term, const char* status)
{
    return term.wait_for_text(status) && term.wait_stable();
}

TEST(KeypadAndAlt, EachKeypadKeyAdvancesTheDemoAsAnyKeyOtherThanEsc)
{
    // One run of the demo has room for two keys, from step 1 to 2 and from 2 to 3, so the 16 keys
    // take eight runs. The first run sends Keypad0 and Keypad1, the next Keypad2 and Keypad3.
    for (size_t i = 0; i < std::size(keypad_keys); i += 2) {
        Terminal term(DADEMO);
        ASSERT_TRUE(shows_step(term, STEP_1)) << term.screen().dump();
        term.send_raw(keypad_keys[i].bytes);
        ASSERT_TRUE(shows_step(term, STEP_2)) << keypad_keys[i].name << "\n" << term.screen().dump();
        term.send_raw(keypad_keys[i + 1].bytes);
        ASSERT_TRUE(shows_step(term, STEP_3)) << keypad_keys[i + 1].name << "\n" << term.screen().dump();
        // From the third step one more key ends the demo.
        term.type(Key::Enter);
        EXPECT_EQ(term.wait_exit(), ExitStatus::code(0)) << keypad_keys[i].name;
    }
}

TEST(KeypadAndAlt, AltWithoutAWordLeavesTheDemoAtItsStepAndAltMinusOrEqualsAdvanceIt)
{
    Terminal term(DADEMO);
    ASSERT_TRUE(shows_step(term, STEP_1)) << term.screen().dump();
    const pxb::e2e::Screen step = term.screen();
    // All of these are sent to the same run, which has to stay at step 1 throughout.
    for (const Typed& key : alt_without_word) {
        term.send_raw(key.bytes);
        ASSERT_TRUE(term.wait_stable());
        ASSERT_TRUE(term.running()) << key.name;
        EXPECT_TRUE(pxb::e2e::screens_equal(step, term.screen())) << key.name;
    }
    // The demo is still at step 1 here, so reaching step 2 is the work of this key alone.
    term.send_raw(alt_with_word[0].bytes);
    ASSERT_TRUE(shows_step(term, STEP_2)) << term.screen().dump();
    term.send_raw(alt_with_word[1].bytes);
    ASSERT_TRUE(shows_step(term, STEP_3)) << term.screen().dump();
    term.type(Key::Enter);
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

}  // namespace
