// SPDX-License-Identifier: MIT
// pxbcal's four steps with the simulated card's jumpers set as each step
// asks, and pxbsim panel beside it: every channel reads the value the step
// names. Steps 1 and 2 ask for the bipolar range (the jumper panel's
// " BI, -5V "); at the jumper change the panel turns to " UI, -5V ", and
// step 3 trims a current (I.Out = +20 mA), which is the current position;
// step 4 names a voltage again with the jumpers as the panel shows them
// (unipolar).
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_card.h"
#include "sim_cleanup.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Options;
using pxb::e2e::Screen;
using pxb::e2e::Terminal;

namespace {

struct Step {
    const char* pxbcal_shows;  // the step's text as pxbcal writes it
    const char* jumper;        // pxbsim jumper all ...
    double named;              // the value the text names
    const char* unit;
    double tolerance;  // the panel's last digit; step 1 also one code, as
                       // code 4095 is one code short of +5 V on the bipolar range
};

const Step STEPS[] = {
    {"Step 1 :Adjust VR1-1 ~ VR6-1, to get the V.Out = +5V", "bi", 5.0, "V", 5.0 / 2048 + 0.0005},
    {"Step 2 :Adjust VR1-2 ~ VR6-2, to get the V.Out = +0 V", "bi", 0.0, "V", 0.0005},
    {"Adjust VR1-3 ~ VR6-3, to get the I.Out = +20 mA", "current", 20.0, "mA", 0.005},
    {"Step 4 :Adjust VR1-1 ~ VR6-1, to get the V.Out = + 5V", "uni", 5.0, "V", 0.0005},
};

void set_jumpers(const std::string& card, const char* range)
{
    const std::string command = std::string(PXBSIM) + " --card " + card + " jumper all " + range;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every channel's row of the panel reads value unit within tolerance.
bool panel_reads(const Screen& s, const Step& step, std::string* why)
{
    static const std::regex row(R"(CH\.0(\d) +(\d+) +([+-]?\d+\.\d+) (V|mA) )");
    for (int ch = 0; ch < 6; ++ch) {
        std::smatch m;
        const std::string text = s.text(2 + ch, 0, 30);
        if (!std::regex_search(text, m, row) || m[4] != step.unit ||
            std::fabs(std::stod(m[3]) - step.named) > step.tolerance) {
            *why = "CH." + std::to_string(ch) + ": \"" + text + "\"";
            return false;
        }
    }
    return true;
}

TEST(Jumpers, PxbcalStepsReadTheirNamedValuesOnThePanel)
{
    const pxb::e2e::TestCard guard("jumpers");
    const std::string& card = guard.name();
    Options panel_options;
    panel_options.args = {"panel"};
    panel_options.card = card;
    panel_options.rows = 24;
    Terminal panel(PXBSIM, panel_options);
    ASSERT_TRUE(panel.wait_for_text("q: quit")) << panel.screen().dump();
    Options cal_options;
    cal_options.card = card;
    Terminal cal(PXBCAL, cal_options);

    for (std::size_t n = 0; n < std::size(STEPS); ++n) {
        const Step& step = STEPS[n];
        if (n == 2) {
            // The jumper change: the user sets the jumpers, then a key.
            ASSERT_TRUE(cal.wait_for_text("After jumper setting ready")) << cal.screen().dump();
            set_jumpers(card, step.jumper);
            cal.type(Key::Space);
            ASSERT_TRUE(cal.wait_for_text("(Step 4)")) << cal.screen().dump();
        }
        ASSERT_TRUE(cal.wait_for_text(step.pxbcal_shows)) << cal.screen().dump();
        set_jumpers(card, step.jumper);
        std::string why;
        EXPECT_TRUE(panel.wait_for([&](const Screen& s) { return panel_reads(s, step, &why); }))
            << step.pxbcal_shows << ": " << why << "\n"
            << panel.screen().dump();
        cal.type(Key::Space);
    }
    EXPECT_EQ(cal.wait_exit(), ExitStatus::code(0)) << cal.stderr_bytes();
    panel.type_text("q");
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0));
}

}  // namespace

namespace {

// The first 25 rows of a taller screen, as a screen of 80 x 25.
Screen first_25_rows(const Screen& s)
{
    Screen top = s;
    top.rows = 25;
    top.cells.resize(static_cast<std::size_t>(25 * s.cols));
    return top;
}

// pxbcal in a terminal of 26 rows on a simulated card: under its 25 rows,
// each step that names a jumper setting gets the host's line on whether the
// card's jumpers match, following pxbsim jumper while pxbcal waits for its
// key; the 25 rows themselves are cell for cell what pxbcal shows at 80 x 25
// beside it, and the line is gone when pxbcal ends.
TEST(Jumpers, PxbcalsStepsSayUnderTheScreenWhetherTheJumpersMatch)
{
    const std::string card = pxb::e2e::unique_card_name("jumper-note");
    const std::string plain_card = pxb::e2e::unique_card_name("jumper-plain");
    sim::Card::remove(card);
    sim::Card::remove(plain_card);
    Options tall_options;
    tall_options.card = card;
    tall_options.rows = 26;
    Terminal cal(PXBCAL, tall_options);
    Options plain_options;
    plain_options.card = plain_card;
    Terminal plain(PXBCAL, plain_options);

    // Each stage: what pxbcal shows (both terminals), the jumpers set then,
    // the line under the screen.
    struct Stage {
        const char* shows;
        const char* jumpers;  // pxbsim jumper ... (nullptr: as they are)
        const char* note;
        bool key_after;
    };
    const Stage stages[] = {
        {"Step 1 :", nullptr, "Simulated card: this step needs the jumpers on bi; all six are on uni", false},
        {"Step 1 :", "all bi", "Simulated card: all D/A jumpers on bi, as this step needs", false},
        {"Step 1 :", "4 current", "Simulated card: this step needs the jumpers on bi; channel 4 is not",
         true},
        {"Step 2 :", "all bi", "Simulated card: all D/A jumpers on bi, as this step needs", true},
        {"After jumper setting ready", nullptr,
         "Simulated card: this step needs the jumpers on current; all six are on bi", false},
        {"After jumper setting ready", "all current",
         "Simulated card: all D/A jumpers on current, as this step needs", true},
        {"(Step 4)", nullptr, "Simulated card: all D/A jumpers on current, as this step needs", true},
        {"Step 4 :", "all uni", "Simulated card: all D/A jumpers on uni, as this step needs", true},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(std::string(stage.shows) + " / " + stage.note);
        ASSERT_TRUE(cal.wait_for_text(stage.shows)) << cal.screen().dump();
        ASSERT_TRUE(plain.wait_for_text(stage.shows)) << plain.screen().dump();
        if (stage.jumpers) {
            const std::string command = std::string(PXBSIM) + " --card " + card + " jumper " + stage.jumpers;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        EXPECT_TRUE(cal.wait_for([&](const Screen& s) {
            std::string note = s.row_text(25);
            note.erase(note.find_last_not_of(' ') + 1);
            return note == stage.note;
        })) << cal.screen().dump();
        ASSERT_TRUE(plain.wait_stable());
        ASSERT_TRUE(cal.wait_stable());
        EXPECT_TRUE(pxb::e2e::screens_equal(plain.screen(), first_25_rows(cal.screen())));
        if (stage.key_after) {
            cal.type(Key::Space);
            plain.type(Key::Space);
        }
    }
    EXPECT_EQ(cal.wait_exit(), ExitStatus::code(0)) << cal.stderr_bytes();
    EXPECT_EQ(plain.wait_exit(), ExitStatus::code(0)) << plain.stderr_bytes();
    EXPECT_EQ(cal.screen().row_text(25), std::string(80, ' ')) << cal.screen().dump();
    sim::Card::remove(card);
    sim::Card::remove(plain_card);
}

}  // namespace
