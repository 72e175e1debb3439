// SPDX-License-Identifier: MIT
// pxbcal in a real terminal on a simulated card: the screen of every step,
// the codes on the card at each prompt, keys typed ahead and the ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_trace.h"
#include "expected_screen.h"
#include "harness.h"

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Terminal;
using pxb::test::ExpectedScreen;

namespace {

using Codes = std::array<uint16_t, 6>;

Codes all(uint16_t code)
{
    return {code, code, code, code, code, code};
}

const char PROMPT_STOP[] = ">>> Press any key to stop. <<<";

// The frame and panel as drawn before the first step.
ExpectedScreen frame()
{
    // Later calls draw over earlier ones, so the large boxes come first and the texts and the
    // small box are laid on top. Row 24 gets its attribute 113 only until prompt() fills it anew.
    ExpectedScreen s;
    s.box(2, 0, 0, 4, 79, 47);
    s.box(3, 5, 0, 23, 79, 31);
    s.fill(24, 0, 24, 79, 113);
    s.centered(2, "****** PXB-7342 Calibration Program Rev. 1.00 ******", 47);
    s.text(7, 10, "<1> I/O Port base address   (SW1) :", 31);
    s.box(2, 6, 60, 9, 66, 31);
    s.text(7, 61, "\xDF\xDC\xDC\xDF\xDF", 31);
    s.text(8, 61, "12345", 31);
    s.text(7, 45, " 0x2C0 ", 112);
    s.text(8, 10, "<2> Jumper JP1 to JP6             :", 31);
    s.text(8, 45, " BI, -5V ", 112);
    return s;
}

void prompt(ExpectedScreen& s, const char* text)
{
    // The whole row is filled before the text goes in, so nothing of a longer prompt stays beside
    // a shorter one.
    s.fill(24, 0, 24, 79, 112);
    s.centered(24, text, 116);
}

struct Step {
    const char* prompt;
    Codes codes;  // on the card while the prompt shows
};

TEST(Pxbcal, EveryStepShowsItsScreenWithItsCodesAlreadyOnTheCard)
{
    Terminal term(pxb::e2e::program_path("pxbcal"));
    // One expected screen grows along with the program: a step adds its lines and the earlier ones
    // stay, so each comparison also proves that nothing drawn before was lost.
    ExpectedScreen expected = frame();

    const Step steps[] = {
        {">>> Press any key to next step (Step 2). <<<", all(4095)},
        {">>> Press any key to next step (Step 3). <<<", all(2048)},
        {">>> After jumper setting ready, press any key to start calibration. <<<", all(2048)},
        {">>> Press any key to next step. (Step 4)<<<", all(4095)},
        {PROMPT_STOP, all(4095)},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        // There is no case for index 3: the fourth prompt changes row 24 and the codes, while the
        // rest of the screen stays as it was.
        switch (i) {
        case 0:
            expected.text(12, 5, "Step 1 :Adjust VR1-1 ~ VR6-1, to get the V.Out = +5V", 112);
            break;
        case 1:
            expected.text(13, 5, "Step 2 :Adjust VR1-2 ~ VR6-2, to get the V.Out = +0 V", 112);
            break;
        case 2:
            expected.text(8, 45, " UI, -5V ", 116);
            expected.text(14, 5, "Step 3 : Turn off and change jumper to BI (Bipolar)", 112);
            expected.text(15, 13, "Adjust VR1-3 ~ VR6-3, to get the I.Out = +20 mA", 112);
            break;
        case 4:
            expected.text(16, 5, "Step 4 :Adjust VR1-1 ~ VR6-1, to get the V.Out = + 5V", 112);
            break;
        }
        prompt(expected, steps[i].prompt);

        // The same centring as in prompt(), worked out from the length: PROMPT_STOP has 30
        // characters and so starts at column (80 - 30) / 2 = 25.
        ASSERT_TRUE(term.wait_for_text_at(24, (80 - int(strlen(steps[i].prompt))) / 2, steps[i].prompt))
            << "step " << i << "\n"
            << term.screen().dump();
        // The prompt's text can be there while other output is still on its way, so the comparison
        // waits until the screen has come to rest.
        ASSERT_TRUE(term.wait_stable());
        pxb::e2e::Screen shown = term.screen();
        EXPECT_TRUE(pxb::e2e::screens_equal(expected.screen(), shown)) << "prompt " << i + 1;
        EXPECT_FALSE(shown.cursor_visible);
        EXPECT_EQ(pxb::test::da_codes(term.card()), steps[i].codes) << "prompt " << i + 1;
        term.type(i % 2 ? Key::Esc : Key::Space);  // Esc advances like any key
    }
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0));

    // Thirty D/A calls in blocks of six, and nothing else on the bus.
    std::vector<std::string> expected_writes;
    // Not one block per prompt: the third prompt still shows the 2048 of the second and has no
    // write of its own, the fifth writes 4095 once more although the channels already hold it, and
    // the zeros follow the last key. Reading the codes at each prompt could not tell a repeated
    // write from none, the trace can.
    for (uint16_t code : {4095, 2048, 4095, 4095, 0}) {
        auto block = pxb::test::all_channels_writes(code);
        expected_writes.insert(expected_writes.end(), block.begin(), block.end());
    }
    EXPECT_EQ(pxb::test::bus_trace(term.card()), expected_writes);
    EXPECT_EQ(pxb::test::da_codes(term.card()), all(0));
}

TEST(Pxbcal, FiveKeysTypedAheadRunItToTheEndAndTheShellGoesOnOnRow24)
{
    Terminal term(pxb::e2e::program_path("pxbcal"));
    // One key for each of the five prompts, sent without waiting for any of them. A program that
    // threw away pending input before a prompt would wait for a further key and never reach its
    // end here.
    term.type({Key::Enter, Key::Esc, Key::F3, Key::Space, Key::Down});
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(0)) << term.screen().dump();

    ExpectedScreen expected = frame();
    // All the step lines are expected at once, since no step clears those before it; the jumper
    // field keeps the text that the third prompt gave it.
    expected.text(12, 5, "Step 1 :Adjust VR1-1 ~ VR6-1, to get the V.Out = +5V", 112);
    expected.text(13, 5, "Step 2 :Adjust VR1-2 ~ VR6-2, to get the V.Out = +0 V", 112);
    expected.text(8, 45, " UI, -5V ", 116);
    expected.text(14, 5, "Step 3 : Turn off and change jumper to BI (Bipolar)", 112);
    expected.text(15, 13, "Adjust VR1-3 ~ VR6-3, to get the I.Out = +20 mA", 112);
    expected.text(16, 5, "Step 4 :Adjust VR1-1 ~ VR6-1, to get the V.Out = + 5V", 112);
    expected.fill(24, 0, 24, 79, 7);

    EXPECT_TRUE(pxb::test::left_for_the_shell(expected, term.screen()));
    EXPECT_EQ(pxb::test::da_codes(term.card()), all(0));
    EXPECT_FALSE(term.used_alternate_screen());
}

TEST(Pxbcal, RefusedRegistrationWritesOneLineAndLeavesTheTerminalAlone)
{
    Terminal term(pxb::e2e::program_path("pxbcal_refusing"));
    ASSERT_EQ(term.wait_exit(), ExitStatus::code(1));
    // Comparing the complete output also rules out escape sequences before or after the line. The
    // terminal turns the newline into "\r\n"; the second run writes to a pipe, where the bare "\n"
    // arrives.
    EXPECT_EQ(term.output(), "PXB-7342 Initialization Error !!\r\n");
    EXPECT_TRUE(term.stderr_bytes().empty()) << term.stderr_bytes();
    EXPECT_TRUE(pxb::test::bus_trace(term.card()).empty());

    pxb::e2e::Options piped;
    piped.stdout_to = pxb::e2e::Stream::Pipe;
    Terminal to_pipe(pxb::e2e::program_path("pxbcal_refusing"), piped);
    ASSERT_EQ(to_pipe.wait_exit(), ExitStatus::code(1));
    EXPECT_EQ(to_pipe.stdout_bytes(), "PXB-7342 Initialization Error !!\n");
}

}  // namespace
