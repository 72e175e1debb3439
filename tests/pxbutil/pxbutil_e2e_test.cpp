// SPDX-License-Identifier: MIT
// pxbutil in a real terminal on a simulated card: the menu, the
// function-testing screen, live inputs, settings kept across visits, the
// orderly end and the refused registration.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "card_trace.h"
#include "expected_screen.h"
#include "harness.h"
#include "sim_cleanup.h"

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Terminal;
using pxb::test::ExpectedScreen;

namespace {

// Title and prompt strings compared exactly with the screen. MENU_PROMPT and LEGEND also serve as
// signs that their screen is up, so a changed wording fails the waits first.
const char COPYRIGHT_NOTICE[] = "Copyright (C) 2026 The PXB-7342 Kit Authors";
const char MENU_PROMPT[] = ">>> Select function key F3, or press <Esc> to quit. <<<";
const char LEGEND[] = "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit";
// Row 24 of the testing screen depends on where the selection is: HELP_DO while it is on the
// outputs, as on entry, HELP_DA once Tab has moved it to the voltages.
const char HELP_DO[] = "<Space/PgUp/PgDn>: Toggle digit output value";
const char HELP_DA[] = "<PgUp/PgDn>: Change D/A 0.1V   <Ins/Del>: Change D/A 0.01V";

// Builds the menu on a grid of 25 rows by 80 columns, both counted from 0. Later calls draw over
// earlier ones, so the background comes first, then the boxes, then the texts.
ExpectedScreen menu()
{
    ExpectedScreen s;
    s.fill(0, 0, 24, 79, 1);
    s.box(2, 0, 0, 4, 79, 47);
    s.box(3, 5, 0, 23, 79, 31);
    s.fill(24, 0, 24, 79, 112);
    s.centered(24, MENU_PROMPT, 112);
    s.centered(1, "****** PXB-7342 Utility Rev. 3.00 ******", 47);
    s.centered(3, COPYRIGHT_NOTICE, 47);
    s.text(8, 25, "<F3> : Function testing.", 31);
    s.text(10, 25, "<Esc>: Quit.", 31);
    return s;
}

// The function-testing screen right after entry, for an output word, the
// voltages' texts and the input word.
ExpectedScreen test_screen(uint16_t outputs, const std::vector<std::string>& volts, uint16_t inputs)
{
    // Expects six texts in volts, as the channel loop indexes them unchecked. Each is six
    // characters wide, to fill columns 68 to 73.
    ExpectedScreen s;
    s.box(3, 0, 0, 2, 79, 47);
    s.centered(1, " Function Testing of PXB-7342 , addr=0x2C0", 112);
    s.fill(3, 0, 23, 79, 34);
    s.box(3, 3, 0, 22, 18, 54);
    s.text(3, 2, " Digital Input ", 54);
    s.box(3, 3, 20, 22, 38, 54);
    s.text(3, 22, " Digital Output ", 54);
    s.box(3, 3, 61, 22, 79, 30);
    s.text(3, 63, " Analog Output ", 30);
    char label[8];
    // Bit i stands on row i + 4, so bit 0 is on row 4, bit 3 on row 7 and bit 15 on row 19. Inputs
    // are in column 5, outputs in column 26.
    for (int i = 0; i < 16; ++i) {
        std::snprintf(label, sizeof label, "%02d", i);
        s.text(i + 4, 1, label, 54);
        s.text(i + 4, 21, label, 54);
        s.text(i + 4, 5, (inputs >> i) & 1 ? "1" : "0", 63);
        // Output bit 0 alone has the selection's attribute, 112, because the screen opens with the
        // selection there.
        s.text(i + 4, 26, (outputs >> i) & 1 ? "1" : "0", i == 0 ? 112 : 63);
    }
    for (int i = 0; i < 6; ++i) {
        std::snprintf(label, sizeof label, "CH.%02d", i);
        s.text(i + 4, 62, label, 30);
        s.text(i + 4, 77, "V", 30);
        s.text(i + 4, 68, volts[i], 31);
    }
    s.fill(23, 0, 23, 79, 112);
    s.text(23, 1, LEGEND, 112);
    s.fill(24, 0, 24, 79, 112);
    s.text(24, 1, HELP_DO, 112);
    return s;
}

const std::vector<std::string> ALL_ZERO(6, "  0.00");

// Column 12 is where centering puts the prompt: it has 55 characters, and (80 - 55) / 2 truncates
// to 12.
bool menu_shows(Terminal& term)
{
    return term.wait_for_text_at(24, 12, MENU_PROMPT);
}

// Waits only for the legend on row 23. A test that compares the whole screen calls wait_stable
// first.
bool test_screen_shows(Terminal& term)
{
    return term.wait_for_text_at(23, 1, LEGEND);
}

// The menu reacts to F3 and Esc alone. On Esc the program ends with status 0, leaving the menu in
// place with row 24 blanked.
TEST(Pxbutil, MenuIgnoresOtherKeysAndEscEndsWithoutTouchingTheCard)
{
    Terminal term(pxb::e2e::program_path("pxbutil"));
    ASSERT_TRUE(menu_shows(term)) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::screens_equal(menu().screen(), term.screen()));
    EXPECT_FALSE(term.screen().cursor_visible);

    term.type({Key::F1, Key::F2, Key::Enter});
    term.type_text("aZ5");
    // These keys should change nothing, so there is no text to wait for; a settled screen is
    // compared with the same menu again.
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::screens_equal(menu().screen(), term.screen()));

    term.type(Key::Esc);
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0));
    ExpectedScreen expected = menu();
    expected.fill(24, 0, 24, 79, 7);
    EXPECT_TRUE(pxb::test::left_for_the_shell(expected, term.screen()));
    // The trace must be empty: starting, showing the menu and quitting make no access to the
    // card's ports.
    EXPECT_TRUE(pxb::test::bus_trace(term.card()).empty());
}

// On entry the output word goes out first, low byte to 0x2CD and then high byte to 0x2CC, followed
// by all the D/A channels. The test relies on these writes being logged by the time the legend
// shows.
TEST(Pxbutil, FunctionTestingOpensWithTheRememberedOutputsWrittenToTheCard)
{
    Terminal term(pxb::e2e::program_path("pxbutil"));
    ASSERT_TRUE(menu_shows(term));
    term.type(Key::F3);
    ASSERT_TRUE(test_screen_shows(term)) << term.screen().dump();
    // Read the log before the live loop's reads can push the entry's writes
    // out of its ring.
    std::vector<std::string> expected = {"W 0x2CD 0x00", "W 0x2CC 0x00"};
    auto da = pxb::test::all_channels_writes(0);
    expected.insert(expected.end(), da.begin(), da.end());
    EXPECT_EQ(pxb::test::bus_writes(term.card()), expected);

    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::screens_equal(test_screen(0, ALL_ZERO, 0).screen(), term.screen()));
    // The first Esc goes back to the menu, the second ends the program.
    term.type({Key::Esc, Key::Esc});
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

TEST(Pxbutil, LoopbackInputsFollowTheOutputsAtOnce)
{
    Terminal term(pxb::e2e::program_path("pxbutil"));
    ASSERT_TRUE(menu_shows(term));
    term.type(Key::F3);
    ASSERT_TRUE(test_screen_shows(term));
    // Three steps down from bit 0 select bit 3, shown on row 7, and Space toggles it.
    term.type({Key::Down, Key::Down, Key::Down, Key::Space});  // bit 3
    // The output bit and, through the loopback plug, the input bit.
    EXPECT_TRUE(term.wait_for([](const pxb::e2e::Screen& s) {
        return s.at(7, 5).code == '1' && s.at(7, 26).code == '1';
    })) << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::region_is(term.screen(), 7, 26, "1", 112));
    term.type({Key::End, Key::PgUp});  // bit 15
    EXPECT_TRUE(term.wait_for_text_at(19, 5, "1"));
    // Bits 15 and 3 give 0x8000 + 0x0008 = 0x8008. The wait for the input bit before this shows
    // that the write has already reached the card.
    EXPECT_EQ(pxb::test::output_word(term.card()), 0x8008);
    term.type(Key::PgDn);
    EXPECT_TRUE(term.wait_for_text_at(19, 5, "0"));
    term.type({Key::Esc, Key::Esc});
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

TEST(Pxbutil, SwitchInputsShowAsTheyChange)
{
    // Declared before the terminal, so it is destroyed after it and the card outlasts the program
    // using it.
    const pxb::e2e::TestCard card("switches");
    pxb::test::set_input_switches(card.name(), 0x8001);
    pxb::e2e::Options options;
    options.card = card.name();
    Terminal term(pxb::e2e::program_path("pxbutil"), options);
    ASSERT_TRUE(menu_shows(term));
    term.type(Key::F3);
    ASSERT_TRUE(test_screen_shows(term));
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::screens_equal(test_screen(0, ALL_ZERO, 0x8001).screen(), term.screen()));
    // No key is typed here: the screen must pick up the change by itself. Going from 0x8001 to
    // 0x0100 sets bit 8 (row 12) and clears bits 0 and 15 (rows 4 and 19).
    pxb::test::set_input_switches(card.name(), 0x0100);
    EXPECT_TRUE(term.wait_for_text_at(12, 5, "1")) << term.screen().dump();
    EXPECT_TRUE(term.wait_for_text_at(4, 5, "0"));
    EXPECT_TRUE(term.wait_for_text_at(19, 5, "0"));
    term.type({Key::Esc, Key::Esc});
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

TEST(Pxbutil, SettingsSurviveLeavingAndReopeningTheScreen)
{
    Terminal term(pxb::e2e::program_path("pxbutil"));
    ASSERT_TRUE(menu_shows(term));
    term.type(Key::F3);
    ASSERT_TRUE(test_screen_shows(term));
    // Bit 0 on; channel 0 to 0.30 V; channel 2 to 0.02 V.
    term.type(
        {Key::Space, Key::Tab, Key::PgUp, Key::PgUp, Key::PgUp, Key::Down, Key::Down, Key::Ins, Key::Ins});
    // Channel 2 is on row 6 and is changed by the last keys typed, so its final text means the
    // whole sequence has been handled.
    ASSERT_TRUE(term.wait_for_text_at(6, 68, "  0.02")) << term.screen().dump();
    EXPECT_TRUE(pxb::e2e::region_is(term.screen(), 24, 1, HELP_DA, 112));
    EXPECT_TRUE(pxb::e2e::region_is(term.screen(), 6, 68, "  0.02", 112));
    auto codes_before = pxb::test::da_codes(term.card());
    // 0.30 / 5.0 x 4095 = 245.7, truncated to 245; for channel 2, 0.02 / 5.0 x 4095 = 16.38 gives
    // 16.
    EXPECT_EQ(codes_before[0], 245);
    EXPECT_EQ(codes_before[2], 16);

    term.type(Key::Esc);
    ASSERT_TRUE(menu_shows(term));
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::screens_equal(menu().screen(), term.screen()));

    // While the menu shows, the card loses its outputs (and its log); the
    // reopened screen must write the remembered values to it again.
    pxb::test::power_cycle(term.card());
    term.type(Key::F3);
    ASSERT_TRUE(test_screen_shows(term));
    std::vector<std::string> writes = pxb::test::bus_writes(term.card());
    // Two writes for the output word and two for each of six channels make 14. Asserted, since the
    // fixed indexes below would otherwise run past the end.
    ASSERT_GE(writes.size(), 14u);
    EXPECT_EQ(writes[0], "W 0x2CD 0x01");
    EXPECT_EQ(writes[1], "W 0x2CC 0x00");
    // Channel n takes writes 2 + 2n and 3 + 2n, at ports 0x2C0 + 2n and the one after it, the low
    // byte of the code second. Code 245 is 0xF5 and code 16 is 0x10.
    EXPECT_EQ(writes[2], "W 0x2C0 0x00");
    EXPECT_EQ(writes[3], "W 0x2C1 0xF5");
    EXPECT_EQ(writes[6], "W 0x2C4 0x00");
    EXPECT_EQ(writes[7], "W 0x2C5 0x10");

    ASSERT_TRUE(term.wait_stable());
    std::vector<std::string> volts = ALL_ZERO;
    volts[0] = "  0.30";
    volts[2] = "  0.02";
    // The values come back but the selection does not: it was left on channel 2, and the reopened
    // screen again starts at output bit 0 with the outputs' help line. Input bit 0 is on through
    // the loopback.
    EXPECT_TRUE(pxb::e2e::screens_equal(test_screen(0x0001, volts, 0x0001).screen(), term.screen()));
    EXPECT_EQ(pxb::test::da_codes(term.card()), codes_before);

    term.type({Key::Esc, Key::Esc});
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
    // Nothing is written on the way out: the card keeps the values.
    EXPECT_EQ(pxb::test::da_codes(term.card()), codes_before);
    EXPECT_EQ(pxb::test::output_word(term.card()), 0x0001);
}

// A fine step from a coarse one, up and down: the code and the text of
// channel 0, worked out by hand (volts / 5.0 x 4095, truncated).
struct StepCase {
    // Also becomes the test's name suffix, so it must be unique and hold only characters
    // GoogleTest accepts in names.
    const char* name;
    Key fine;
    const char* shown;
    uint16_t code;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes. It has to stay in StepCase's namespace.
void PrintTo(const StepCase& c, std::ostream* out)
{
    *out << c.name;
}

class FineStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FineStep, FromATenthOfAVolt)
{
    Terminal term(pxb::e2e::program_path("pxbutil"));
    ASSERT_TRUE(menu_shows(term));
    term.type(Key::F3);
    ASSERT_TRUE(test_screen_shows(term));
    term.type({Key::Tab, Key::PgUp});
    // This wait is needed before the fine step: the next one ends as soon as the text differs from
    // 0.10, which the initial 0.00 would satisfy at once.
    ASSERT_TRUE(term.wait_for_text_at(4, 68, "  0.10")) << term.screen().dump();
    term.type(GetParam().fine);
    // Whatever the step, the text changes; then it is checked at once.
    ASSERT_TRUE(term.wait_for([](const pxb::e2e::Screen& s) { return s.text(4, 68, 6) != "  0.10"; }))
        << term.screen().dump();
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::region_is(term.screen(), 4, 68, GetParam().shown, 112)) << term.screen().dump();
    EXPECT_EQ(pxb::test::da_codes(term.card())[0], GetParam().code);
    term.type({Key::Esc, Key::Esc});
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));
}

// 0.09 V gives 73.71, truncated to 73, and 0.11 V gives 90.09, truncated to 90.
INSTANTIATE_TEST_SUITE_P(Steps, FineStep,
                         ::testing::Values(StepCase{"DelAtATenth", Key::Del, "  0.09", 73},
                                           StepCase{"InsAtATenth", Key::Ins, "  0.11", 90}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses a separate program, pxbutil_refusing, in which F3 ends in the error line instead of the
// testing screen. The exit status is still 0, so only the text tells of the failure.
TEST(Pxbutil, RefusedRegistrationLeavesTheErrorLineOnRow24)
{
    // One row more than the screen, so the newline after the line does not
    // scroll the screen away.
    pxb::e2e::Options options;
    options.rows = 26;
    Terminal term(pxb::e2e::program_path("pxbutil_refusing"), options);
    ASSERT_TRUE(menu_shows(term));
    term.type(Key::F3);
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0));

    ExpectedScreen expected = menu();
    expected.fill(24, 0, 24, 79, 7);
    expected.text(24, 0, "PXB-7342 Initialization Error !!", 7);
    pxb::e2e::Screen shown = term.screen();
    // Compares the text of all 25 rows, the menu's remains and the message; the message's
    // attribute is checked separately below.
    for (int row = 0; row < 25; ++row)
        EXPECT_TRUE(pxb::e2e::region_is(shown, row, 0, expected.screen().text(row, 0, 80), -1))
            << "row " << row;
    EXPECT_TRUE(pxb::e2e::region_is(shown, 24, 0, "PXB-7342 Initialization Error !!", 7));
    // The cursor, hidden while the menu shows, must be visible again, at the start of the row
    // below the message.
    EXPECT_TRUE(shown.cursor_visible);
    EXPECT_EQ(shown.cursor_row, 25);
    EXPECT_EQ(shown.cursor_col, 0);
    // The refusal comes before any port access, so the trace stays empty.
    EXPECT_TRUE(pxb::test::bus_trace(term.card()).empty());
}

}  // namespace
