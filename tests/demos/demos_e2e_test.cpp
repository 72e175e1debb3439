// SPDX-License-Identifier: MIT
// The three demonstrations in a real terminal on a simulated card: the
// frame, each step's output on the card before its message, Esc, keys typed
// ahead, the live input display and the refused registration.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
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

const char STEPPING_PROMPT[] = ">>> Press <Esc> to quit, other key to get other output value <<<";
const char FINAL_PROMPT[] = ">>> Press any key to stop <<<";

// panel_column is where the base address line starts. frame() puts its value 35 columns further
// on, just past the 35-character label, so 10 gives column 45 and 15 gives column 50.
struct Demo {
    const char* program;
    const char* title;
    const char* description;
    int panel_column;
};

const Demo DADEMO = {"dademo", "****** PXB-7342 DA DEMO PROGRAM ******",
                     "This demo program is used to demo how to use _7342_DA function.", 10};
const Demo DODEMO = {"dodemo", "****** PXB-7342 DO DEMO PROGRAM ******",
                     "This program is used to demo how to write output port.", 15};
const Demo DIDEMO = {"didemo", "****** PXB-7342 DI DEMO PROGRAM ******",
                     "This program is used to demo how to write DI input port.", 15};

// Builds the screen as it stands before any step has written its message. The order of the calls
// matters, since later ones draw over earlier ones: the panels come first, then the texts inside
// them.
ExpectedScreen frame(const Demo& demo)
{
    ExpectedScreen s;
    s.box(2, 0, 0, 4, 79, 47);
    s.box(3, 5, 0, 23, 79, 31);
    s.fill(24, 0, 24, 79, 113);
    s.centered(2, demo.title, 47);
    s.text(6, 10, demo.description, 31);
    s.text(9, 10, "This demo program needs PXB-7342 jumper setting as following:", 79);
    s.text(11, demo.panel_column, "<1> I/O Port base address   (SW1) :", 31);
    s.box(2, 10, 60, 13, 69, 31);
    s.text(11, 61, "\xDF\xDC\xDC\xDF\xDF\xDF\xDF\xDF", 31);
    s.text(12, 61, "12345678", 31);
    s.text(11, demo.panel_column + 35, " 0x2C0 ", 112);
    // Compares pointers, not text. It holds for copies of DADEMO, such as the test parameter,
    // because a copied Demo keeps the same program pointer.
    if (demo.program == DADEMO.program) {
        s.text(13, 10, "<3> DA Full Range Voltage         :", 31);
        s.text(13, 45, " +5V ", 112);
        s.text(14, 10, "<2> DA Ch.1 -Ch.6 Reference Volt. :", 31);
        s.text(14, 45, " Internal -5V, Unipolar Output. ", 112);
    }
    return s;
}

// Adds a step's message and prompt to a frame. Row 24 is filled before the prompt is drawn,
// because the fill would wipe a prompt that was already there.
void show_step(ExpectedScreen& s, const char* status, const char* prompt)
{
    s.centered(20, status, 112);
    s.fill(24, 0, 24, 79, 112);
    s.centered(24, prompt, 244);
}

struct Step {
    const char* status;
    std::vector<std::string> writes;  // the step's card output
};

// The trace lines for one 16-bit output, low byte first: 0xAA55 is passed as (0x55, 0xAA) and
// gives "W 0x2CD 0x55", then "W 0x2CC 0xAA".
std::vector<std::string> do_writes(uint8_t low, uint8_t high)
{
    char w0[16], w1[16];
    std::snprintf(w0, sizeof w0, "W 0x2CD 0x%02X", low);
    std::snprintf(w1, sizeof w1, "W 0x2CC 0x%02X", high);
    return {w0, w1};
}

// The steps in the order the program shows them. Any demo other than dademo gets the digital
// output steps, so didemo, which has no steps, must not be passed here.
std::vector<Step> steps_of(const Demo& demo)
{
    using pxb::test::all_channels_writes;
    // The messages follow from the 12-bit codes on a 5 V range: 4095 is full scale, 0 is 0V, and
    // 2048 of 4096 is half, +2.5V.
    if (demo.program == DADEMO.program)
        return {{"The voltage on the DA channel 1 - 6 are now +5V", all_channels_writes(4095)},
                {"The voltage on the DA channel 1 - 6 are now 0V", all_channels_writes(0)},
                {"The voltage on the DA channel 1 - 6 are now +2.5V", all_channels_writes(2048)}};
    return {{"The value on the digital output port is now 0xFFFF", do_writes(0xFF, 0xFF)},
            {"The value on the digital output port is now 0x0000", do_writes(0x00, 0x00)},
            {"The value on the digital output port is now 0xAA55", do_writes(0x55, 0xAA)}};
}

// Waits for the prompt at its centred column, rounded down: FINAL_PROMPT has 29 characters, so it
// is expected at (80 - 29) / 2 = 25.
bool prompt_shows(Terminal& term, const char* prompt)
{
    return term.wait_for_text_at(24, (80 - static_cast<int>(std::strlen(prompt))) / 2, prompt);
}

class SteppingDemo : public ::testing::TestWithParam<Demo> {};

// Walks through all steps with one key each and compares the card's whole trace every time, so an
// extra, missing or reordered write at any step fails the test.
TEST_P(SteppingDemo, EachStepPutsItsOutputOnTheCardBeforeItsMessage)
{
    const Demo& demo = GetParam();
    Terminal term(pxb::e2e::program_path(demo.program));
    std::vector<Step> steps = steps_of(demo);
    std::vector<std::string> writes_so_far;

    for (size_t i = 0; i < steps.size(); ++i) {
        // Only the last step shows the final prompt; the ones before it still offer Esc.
        const char* prompt = i + 1 < steps.size() ? STEPPING_PROMPT : FINAL_PROMPT;
        ASSERT_TRUE(term.wait_for_text_at(20, (80 - int(std::strlen(steps[i].status))) / 2, steps[i].status))
            << term.screen().dump();
        // The message is drawn after the step's output: by now it is all on the card.
        writes_so_far.insert(writes_so_far.end(), steps[i].writes.begin(), steps[i].writes.end());
        EXPECT_EQ(pxb::test::bus_trace(term.card()), writes_so_far) << "step " << i + 1;

        ASSERT_TRUE(prompt_shows(term, prompt));
        // The prompt is drawn after the message, and the full comparison below needs a screen that
        // has stopped changing.
        ASSERT_TRUE(term.wait_stable());
        // Starts from a fresh frame each time, so that nothing of the previous step's message is
        // left in the expectation. The erased area runs from column 1 to 78 and spares the panel's
        // border at columns 0 and 79.
        ExpectedScreen expected = frame(demo);
        if (i > 0)
            expected.fill(20, 1, 20, 78, 17);  // erased by the key step
        show_step(expected, steps[i].status, prompt);
        EXPECT_TRUE(pxb::e2e::screens_equal(expected.screen(), term.screen())) << "step " << i + 1;
        // F3 reaches a terminal program as several bytes beginning with ESC. It must count as one
        // ordinary key, neither as Esc nor as a key for each byte, or the third step would not be
        // found waiting.
        term.type(i == 1 ? Key::F3 : Key::Enter);
    }
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0));

    // After the last key the final message stays, while the prompt row is blanked with attribute
    // 7. show_step() would put the prompt back, so only the message is added here.
    ExpectedScreen expected = frame(demo);
    expected.fill(20, 1, 20, 78, 17);
    expected.centered(20, steps.back().status, 112);
    expected.fill(24, 0, 24, 79, 7);
    EXPECT_TRUE(pxb::test::left_for_the_shell(expected, term.screen()));
    // The key that ends the program must not add any output to the card.
    EXPECT_EQ(pxb::test::bus_trace(term.card()), writes_so_far);
}

// Covers the first two steps only, since the third shows FINAL_PROMPT, where any key ends the
// program with status 0.
TEST_P(SteppingDemo, EscAtAStepEndsWithStatusOneAndLeavesThatStepOnTheCard)
{
    const Demo& demo = GetParam();
    std::vector<Step> steps = steps_of(demo);
    for (size_t at_step = 0; at_step < 2; ++at_step) {
        Terminal term(pxb::e2e::program_path(demo.program));
        for (size_t i = 0; i < at_step; ++i) {
            ASSERT_TRUE(term.wait_for_text(steps[i].status));
            term.type(Key::Space);
        }
        ASSERT_TRUE(term.wait_for_text(steps[at_step].status));
        ASSERT_TRUE(prompt_shows(term, STEPPING_PROMPT));
        term.type(Key::Esc);
        ASSERT_EQ(term.wait_exit(), ExitStatus::code(1)) << "Esc at step " << at_step + 1;

        ExpectedScreen expected = frame(demo);
        // Esc erases the message row even at the first step, so unlike in the test above this fill
        // does not depend on the step.
        expected.fill(20, 1, 20, 78, 17);
        expected.fill(24, 0, 24, 79, 7);
        pxb::e2e::Screen shown = term.screen();
        EXPECT_TRUE(pxb::e2e::screens_equal(expected.screen(), shown)) << "Esc at step " << at_step + 1;
        EXPECT_TRUE(shown.cursor_visible);

        std::vector<std::string> writes;
        // The bound includes at_step: Esc at the second step leaves the writes of steps one and
        // two, with nothing after them to reset the outputs.
        for (size_t i = 0; i <= at_step; ++i)
            writes.insert(writes.end(), steps[i].writes.begin(), steps[i].writes.end());
        EXPECT_EQ(pxb::test::bus_trace(term.card()), writes) << "Esc at step " << at_step + 1;
    }
}

// One key for each of the three steps, sent without waiting for any prompt. If the program
// discarded waiting input, it would hang at a step and wait_exit() would not report status 0.
TEST_P(SteppingDemo, ThreeKeysTypedAheadRunItToTheEnd)
{
    const Demo& demo = GetParam();
    Terminal term(pxb::e2e::program_path(demo.program));
    term.type({Key::Space, Key::Tab, Key::Enter});
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0)) << term.screen().dump();
    EXPECT_TRUE(term.screen().contains(steps_of(demo).back().status));
}

// Names each instance after its program. GoogleTest accepts only letters, digits and underscores
// in these names, so a program added here must keep to them.
INSTANTIATE_TEST_SUITE_P(Demos, SteppingDemo, ::testing::Values(DADEMO, DODEMO),
                         [](const auto& info) { return std::string(info.param.program); });

TEST(Didemo, ShowsTheInputWordLiveInUpperCaseHex)
{
    const pxb::e2e::TestCard card("didemo");
    pxb::e2e::Options options;
    options.card = card.name();
    // The switches are set before the program starts, so its first reading is already 0x00A5. That
    // value shows both the leading zeros and the upper-case digits.
    pxb::test::set_input_switches(options.card, 0x00A5);
    Terminal term(pxb::e2e::program_path("didemo"), options);

    ASSERT_TRUE(term.wait_for_text_at(20, 45, "0x00A5")) << term.screen().dump();
    ASSERT_TRUE(prompt_shows(term, FINAL_PROMPT));
    ExpectedScreen expected = frame(DIDEMO);
    expected.text(20, 20, "The digital input port :", 31);
    expected.text(20, 45, "0x00A5", 31);
    expected.fill(24, 0, 24, 79, 112);
    expected.centered(24, FINAL_PROMPT, 244);
    ASSERT_TRUE(term.wait_stable());
    EXPECT_TRUE(pxb::e2e::screens_equal(expected.screen(), term.screen()));

    // No key is typed between these changes, so the display has to follow the card by itself.
    pxb::test::set_input_switches(options.card, 0xFFFF);
    EXPECT_TRUE(term.wait_for_text_at(20, 45, "0xFFFF")) << term.screen().dump();
    pxb::test::set_input_switches(options.card, 0x3C0F);
    EXPECT_TRUE(term.wait_for_text_at(20, 45, "0x3C0F")) << term.screen().dump();

    term.type(Key::Esc);  // ends like any other key
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0));
    pxb::e2e::Screen shown = term.screen();
    EXPECT_TRUE(pxb::e2e::region_is(shown, 20, 20, "The digital input port :", 31));
    EXPECT_TRUE(pxb::e2e::region_is(shown, 20, 45, "0x3C0F", 31));
    EXPECT_TRUE(pxb::e2e::area_is(shown, 24, 0, 24, 79, ' ', 7));
    EXPECT_TRUE(shown.cursor_visible);
    // Showing the inputs must leave the outputs alone: not a single write is allowed in the whole
    // run.
    EXPECT_TRUE(pxb::test::bus_writes(options.card).empty());
}

TEST(Didemo, AKeyWaitingAtTheStartEndsItAfterOneReading)
{
    const pxb::e2e::TestCard card("didemo-ahead");
    pxb::e2e::Options options;
    options.card = card.name();
    pxb::test::set_input_switches(options.card, 0x1234);
    Terminal term(pxb::e2e::program_path("didemo"), options);
    term.type(Key::Space);
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0));
    EXPECT_TRUE(pxb::e2e::region_is(term.screen(), 20, 45, "0x1234", 31));
    // The exact trace proves a single reading, low byte first: 0x1234 comes as 0x34 from 0x2CF and
    // then 0x12 from 0x2CE.
    EXPECT_EQ(pxb::test::bus_trace(options.card), (std::vector<std::string>{"R 0x2CF 0x34", "R 0x2CE 0x12"}));
}

// Compares everything the program sent to the terminal, so a screen setup or cursor sequence
// before or after the message would fail too. The card must not be touched either.
TEST(Demos, RefusedRegistrationWritesOneLineAndLeavesTheTerminalAlone)
{
    for (const char* program : {"dademo_refusing", "dodemo_refusing", "didemo_refusing"}) {
        Terminal term(pxb::e2e::program_path(program));
        ASSERT_EQ(term.wait_exit(), ExitStatus::code(1)) << program;
        EXPECT_EQ(term.output(), "PXB-7342 Initialization Error !!\r\n") << program;
        EXPECT_TRUE(pxb::test::bus_trace(term.card()).empty()) << program;
    }
}

}  // namespace
