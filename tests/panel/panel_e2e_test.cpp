// SPDX-License-Identifier: MIT
// pxbsim panel in a real terminal beside the kit's programs on the same
// card: what it shows as they drive the card, switches and faults set from
// it as the programs see them, its sizes, and how it ends.
#include <gtest/gtest.h>

#include "harness.h"
#include "panel_support.h"
#include "sim_card.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Options;
using pxb::e2e::Screen;
using pxb::e2e::Terminal;
using pxb::panel_e2e::open_function_testing;
using pxb::panel_e2e::terminal_given_back;

namespace {

// Where the panel draws, counted by hand from its layout: bit 15's switch
// "[x]" starts at column 18, each bit three columns to the right of the
// previous one; its lamps stand one column further in.
constexpr int OUTPUT_ROW = 10;
constexpr int INPUT_ROW = 12;
constexpr int SWITCH_ROW = 13;
constexpr int INPUT_FAULT_ROW = 14;
int bit_col(int bit)
{
    return 18 + (15 - bit) * 3;
}

const std::string LAMP_ON = "\u25CF";
const std::string LAMP_OFF = "\u25CB";

// A card of the test's own, removed at the end.
struct TestCard {
    std::string name = pxb::e2e::unique_card_name("panel");
    TestCard() { sim::Card::remove(name); }
    ~TestCard() { sim::Card::remove(name); }
};

Options panel_options(const std::string& card, int rows = 24, int cols = 80)
{
    Options o;
    o.args = {"panel"};
    o.card = card;
    o.rows = rows;
    o.cols = cols;
    return o;
}

Options program_options(const std::string& card)
{
    Options o;
    o.card = card;
    return o;
}

bool panel_ready(Terminal& panel)
{
    return panel.wait_for_text("q: quit");
}

// pxbutil shows input bit n at (n + 4, 5).
bool util_shows_input(Terminal& util, int bit, char value)
{
    return util.wait_for_text_at(bit + 4, 5, std::string(1, value));
}

bool panel_shows_lamp(Terminal& panel, int row, int bit, bool on)
{
    return panel.wait_for(
        [&](const Screen& s) { return s.utf8(row, bit_col(bit) + 1, 1) == (on ? LAMP_ON : LAMP_OFF); });
}

// A mouse press and release on a cell (0-based), as xterm's SGR mouse mode
// reports them.
void click(Terminal& term, int row, int col)
{
    std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
    term.send_raw("\x1b[<0;" + at + "M");
    term.send_raw("\x1b[<0;" + at + "m");
}

int run_pxbsim(const std::string& card, const std::vector<std::string>& args)
{
    return pxb::panel_e2e::run_on_card(PXBSIM, card, args);
}

TEST(Panel, FollowsDademoStepByStep)
{
    TestCard card;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    Terminal demo(DADEMO, program_options(card.name));

    struct Step {
        const char* status;
        const char* channel_text;  // code, volts and the jumper
        std::string bar;           // the 17 cells between [ and ]
    };
    const std::string FULL = "\u2588";
    const std::string HALF = "\u258C";  // the left half of a cell
    std::string full_bar, half_bar;
    for (int n = 0; n < 17; ++n) {
        full_bar += FULL;
        half_bar += n < 8 ? FULL : n == 8 ? HALF : " ";
    }
    const Step steps[] = {
        {"are now +5V", "4095  5.000 V uni", full_bar},
        {"are now 0V", "   0  0.000 V uni", std::string(17, ' ')},
        {"are now +2.5V", "2048  2.501 V uni", half_bar},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(demo.wait_for_text(step.status)) << demo.screen().dump();
        // All six channels in one wait: a wrong screen ends the test after
        // one wait, at its first wrong step.
        auto shows_step = [&](const Screen& s) {
            for (int ch = 0; ch < 6; ++ch) {
                char label[32];
                std::snprintf(label, sizeof label, "CH.%02d %s", ch, step.channel_text);
                if (s.text(2 + ch, 0, static_cast<int>(std::strlen(label))) != label ||
                    s.utf8(2 + ch, 29, 17) != step.bar)
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(panel.wait_for(shows_step)) << step.status << "\n" << panel.screen().dump();
        demo.type(Key::Space);
    }
    EXPECT_EQ(demo.wait_exit(), ExitStatus::code(0));
    panel.type_text("q");
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0));
}

// Each channel's row names its jumper beside what a meter reads with it:
// one code, three readings.
TEST(Panel, ShowsEachChannelsJumperBesideWhatAMeterReads)
{
    TestCard card;
    struct Channel {
        const char* jumper;
        const char* row;  // "CH.0n 2048 ..." up to the bar
    };
    const Channel channels[] = {
        {"uni", "CH.00 2048  2.501 V uni     ["},     {"bi", "CH.01 2048 +0.000 V bi      ["},
        {"current", "CH.02 2048 10.00 mA current ["}, {"bi", "CH.03 2048 +0.000 V bi      ["},
        {"current", "CH.04 2048 10.00 mA current ["}, {"uni", "CH.05 2048  2.501 V uni     ["},
    };
    for (int ch = 0; ch < 6; ++ch)
        ASSERT_EQ(run_pxbsim(card.name, {"jumper", std::to_string(ch), channels[ch].jumper}), 0);
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    Terminal demo(DADEMO, program_options(card.name));
    for (const char* status : {"are now +5V", "are now 0V", "are now +2.5V"}) {
        ASSERT_TRUE(demo.wait_for_text(status)) << demo.screen().dump();
        if (std::strcmp(status, "are now +2.5V") != 0)
            demo.type(Key::Space);
    }
    EXPECT_TRUE(panel.wait_for([&](const Screen& s) {
        for (int ch = 0; ch < 6; ++ch)
            if (s.text(2 + ch, 0, static_cast<int>(std::strlen(channels[ch].row))) != channels[ch].row)
                return false;
        return true;
    })) << panel.screen().dump();
    demo.type(Key::Space);
    EXPECT_EQ(demo.wait_exit(), ExitStatus::code(0));
    panel.type_text("q");
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0));
}

// With pxbutil polling the inputs, `r` keeps the log to the writes: a write
// stays in view while the reads go on; `r` again shows every access.
TEST(Panel, ShowsTheWritesAloneInTheLogAtAKey)
{
    TestCard card;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    Terminal util(PXBUTIL, program_options(card.name));
    ASSERT_TRUE(open_function_testing(util)) << util.screen().dump();

    // The log rows (18-22), and whether they hold a read or a given write.
    auto log = [](const Screen& s) {
        std::string text;
        for (int row = 18; row < 23; ++row)
            text += s.row_text(row) + "\n";
        return text;
    };
    auto has_read = [&](const Screen& s) { return log(s).find(" R 0x2C") != std::string::npos; };
    ASSERT_TRUE(panel.wait_for(has_read)) << panel.screen().dump();

    panel.type_text("r");
    ASSERT_TRUE(panel.wait_for([&](const Screen& s) {
        return !has_read(s) && s.row_text(17).find("log: writes only") != std::string::npos;
    })) << panel.screen().dump();
    util.type(Key::Space);  // output bit 0 on: port 0 (base + 13) gets 0x01
    auto has_write = [&](const Screen& s) { return log(s).find(" W 0x2CD 0x01") != std::string::npos; };
    ASSERT_TRUE(panel.wait_for(has_write)) << panel.screen().dump();
    // A second of polling later (the rates count the reads), the write is still there.
    EXPECT_TRUE(panel.wait_for([&](const Screen& s) {
        const std::string bus = s.row_text(17);
        return bus.rfind("Bus: ", 0) == 0 && bus[5] >= '1' && bus[5] <= '9';
    })) << panel.screen().dump();
    usleep(1000 * 1000);
    EXPECT_TRUE(has_write(panel.screen()) && !has_read(panel.screen())) << panel.screen().dump();

    panel.type_text("r");
    EXPECT_TRUE(panel.wait_for([&](const Screen& s) {
        return has_read(s) && s.row_text(17).find("writes only") == std::string::npos;
    })) << panel.screen().dump();
    panel.type_text("q");
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0));
}

TEST(Panel, SwitchesFlippedByKeyAndMouseReachPxbutil)
{
    TestCard card;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    Terminal util(PXBUTIL, program_options(card.name));
    ASSERT_TRUE(open_function_testing(util)) << util.screen().dump();

    // pxbutil reads the inputs all the time: the panel counts the reads.
    EXPECT_TRUE(panel.wait_for([](const Screen& s) {
        std::string bus = s.text(17, 0, 12);
        return bus.rfind("Bus: ", 0) == 0 && bus[5] >= '1' && bus[5] <= '9';
    })) << panel.screen().dump();

    panel.type_text("w");  // the switches on the inputs
    ASSERT_TRUE(panel.wait_for_text("from switches")) << panel.screen().dump();
    panel.type_text("3");
    EXPECT_TRUE(util_shows_input(util, 3, '1')) << util.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(SWITCH_ROW, bit_col(3), "[1]")) << panel.screen().dump();
    EXPECT_TRUE(panel_shows_lamp(panel, INPUT_ROW, 3, true)) << panel.screen().dump();

    click(panel, SWITCH_ROW, bit_col(9) + 1);
    EXPECT_TRUE(util_shows_input(util, 9, '1')) << util.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(INPUT_ROW, 0, "Inputs   0x0208")) << panel.screen().dump();
    click(panel, SWITCH_ROW, bit_col(9));  // the same switch, at its "["
    EXPECT_TRUE(util_shows_input(util, 9, '0')) << util.screen().dump();
    EXPECT_TRUE(util_shows_input(util, 3, '1')) << util.screen().dump();

    // Back on the loopback plug the inputs follow the outputs again.
    panel.type_text("w");
    EXPECT_TRUE(util_shows_input(util, 3, '0')) << util.screen().dump();
    util.type(Key::Space);  // output bit 0 on
    EXPECT_TRUE(util_shows_input(util, 0, '1')) << util.screen().dump();
    EXPECT_TRUE(panel_shows_lamp(panel, OUTPUT_ROW, 0, true)) << panel.screen().dump();
    EXPECT_TRUE(panel_shows_lamp(panel, INPUT_ROW, 0, true)) << panel.screen().dump();
}

TEST(Panel, FaultsFromThePanelAndTheCommandLineShowInBoth)
{
    TestCard card;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    Terminal util(PXBUTIL, program_options(card.name));
    ASSERT_TRUE(open_function_testing(util)) << util.screen().dump();
    ASSERT_TRUE(util_shows_input(util, 0, '0'));

    panel.type_text("+");
    ASSERT_TRUE(panel.wait_for_text("fault add: _")) << panel.screen().dump();
    panel.type_text("di-stuck 0 1");
    panel.type(Key::Enter);
    EXPECT_TRUE(panel.wait_for_text_at(16, 0, "Faults:  1 di-stuck 0 1")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(INPUT_FAULT_ROW, bit_col(0), "s1")) << panel.screen().dump();
    EXPECT_TRUE(util_shows_input(util, 0, '1')) << util.screen().dump();

    ASSERT_EQ(run_pxbsim(card.name, {"fault", "add", "di-short", "5", "6"}), 0);
    ASSERT_EQ(run_pxbsim(card.name, {"fault", "add", "do-stuck", "6", "1"}), 0);
    EXPECT_TRUE(panel.wait_for_text_at(16, 0, "Faults:  1 di-stuck 0 1  2 di-short 5 6  3 do-stuck 6 1"))
        << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(OUTPUT_ROW + 1, bit_col(6), "s1")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(INPUT_FAULT_ROW, bit_col(6), "=A")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(INPUT_FAULT_ROW, bit_col(5), "=A")) << panel.screen().dump();
    // The stuck output line reaches input 6 through the loopback; input 5,
    // shorted to it but low, pulls it down: both read 0.
    EXPECT_TRUE(util_shows_input(util, 6, '0')) << util.screen().dump();
    ASSERT_EQ(run_pxbsim(card.name, {"fault", "clear", "2"}), 0);
    EXPECT_TRUE(util_shows_input(util, 6, '1')) << util.screen().dump();
    EXPECT_TRUE(panel_shows_lamp(panel, INPUT_ROW, 6, true)) << panel.screen().dump();

    panel.type_text("-");
    panel.type_text("all");
    panel.type(Key::Enter);
    EXPECT_TRUE(panel.wait_for_text_at(16, 0, "Faults: none")) << panel.screen().dump();
    EXPECT_TRUE(util_shows_input(util, 0, '0')) << util.screen().dump();
    EXPECT_TRUE(util_shows_input(util, 6, '0')) << util.screen().dump();
    EXPECT_EQ(sim::Card::open(card.name).faults().size(), 0u);

    // A card that does not answer: pxbutil reads 0xFF on both ports.
    ASSERT_EQ(run_pxbsim(card.name, {"fault", "add", "absent"}), 0);
    EXPECT_TRUE(panel.wait_for_text("ABSENT: no card answers")) << panel.screen().dump();
    EXPECT_TRUE(util_shows_input(util, 0, '1')) << util.screen().dump();
    EXPECT_TRUE(util_shows_input(util, 15, '1')) << util.screen().dump();
}

struct ClearCase {
    const char* typed;
    bool cleared;
};

class PanelFaultClear : public testing::TestWithParam<ClearCase> {};

// The panel's "-" takes a fault's number as pxbsim fault clear does:
// decimal or 0x hexadecimal, digits alone.
TEST_P(PanelFaultClear, TakesTheNumberAsPxbsimDoes)
{
    TestCard card;
    sim::Card::open(card.name).add_fault({sim::FaultKind::da_dead, 1, 0});
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    panel.type_text("-");
    panel.type_text(GetParam().typed);
    panel.type(Key::Enter);
    const std::string shown = GetParam().cleared ? std::string("fault ") + GetParam().typed + " cleared"
                                                 : "fault clear takes a fault's number or all";
    EXPECT_TRUE(panel.wait_for_text(shown)) << panel.screen().dump();
    EXPECT_EQ(sim::Card::open(card.name).faults().size(), GetParam().cleared ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Numbers, PanelFaultClear,
                         testing::Values(ClearCase{"1", true}, ClearCase{"0x1", true}, ClearCase{"+1", false},
                                         ClearCase{"01x", false}),
                         [](const testing::TestParamInfo<ClearCase>& info) {
                             std::string name;
                             for (const char* c = info.param.typed; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return "Typed_" + name;
                         });

TEST(Panel, RefusesABadFaultWithALineAndChangesNothing)
{
    TestCard card;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    panel.type_text("+");
    panel.type_text("di-stuck 16 1");
    panel.type(Key::Enter);
    EXPECT_TRUE(panel.wait_for_text_at(22, 0, "di-stuck takes BIT 0|1 (BIT 0-15), not \"16 1\""))
        << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(16, 0, "Faults: none")) << panel.screen().dump();
    EXPECT_EQ(sim::Card::open(card.name).faults().size(), 0u);
}

TEST(Panel, DrawsAt80x24AndFollowsAResizeTo120x40)
{
    TestCard card;
    {
        sim::Card c = sim::Card::open(card.name);
        c.write(0x2C0, 0x08);  // CH.00 at 2048
        c.write(0x2C1, 0x00);
        c.add_fault({sim::FaultKind::da_dead, 1, 0});
    }
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    const std::string FULL = "\u2588";
    auto blocks = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += FULL;
        return s;
    };
    // 80 columns: the jumper beside the volts, a bar of 17 cells; the dead
    // mark at the right edge; the legend on the last row.
    EXPECT_TRUE(panel.wait_for_text_at(2, 0, "CH.00 2048  2.501 V uni     [")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for([&](const Screen& s) {
        return s.utf8(2, 29, 8) == blocks(8) && s.text(2, 46, 1) == "]";
    })) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(3, 75, "DEAD")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(23, 0, "0-9 a-f/click")) << panel.screen().dump();

    // 120 x 40: the bar grows to 33 cells (16 of them full at half scale),
    // the dead mark and the legend move, nothing is left of the old frame.
    panel.resize(40, 120);
    EXPECT_TRUE(panel.wait_for([&](const Screen& s) {
        return s.utf8(2, 29, 16) == blocks(16) && s.text(2, 62, 1) == "]";
    })) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(3, 115, "DEAD")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(39, 0, "0-9 a-f/click")) << panel.screen().dump();
    ASSERT_TRUE(panel.wait_stable());
    Screen big = panel.screen();
    EXPECT_FALSE(big.text(23, 0, 13) == "0-9 a-f/click") << big.dump();
    EXPECT_NE(big.text(3, 75, 4), "DEAD") << big.dump();
    EXPECT_TRUE(panel.wait_for_text_at(SWITCH_ROW, bit_col(15), "[0]")) << big.dump();

    // Smaller than 80 x 24: it says what it needs, and comes back.
    panel.resize(20, 60);
    EXPECT_TRUE(panel.wait_for_text("pxbsim panel needs 80 x 24; this terminal has 60 x 20"))
        << panel.screen().dump();
    panel.resize(24, 80);
    EXPECT_TRUE(panel.wait_for_text_at(23, 0, "0-9 a-f/click")) << panel.screen().dump();
}

TEST(Panel, CutsALongTitleAtTheRightEdge)
{
    TestCard card;
    card.name = (card.name + "-" + std::string(48, 'x')).substr(0, 48);
    sim::Card::open(card.name);
    sim::Card::open(card.name).add_fault({sim::FaultKind::absent, 0, 0});
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    ASSERT_TRUE(panel.wait_for_text_at(0, 0, " Simulated PXB-7342 \"" + card.name + "\""))
        << panel.screen().dump();
    ASSERT_TRUE(panel.wait_stable());
    std::string banner = "ABSENT: no card answers, every port reads 0xFF";
    EXPECT_EQ(panel.screen().row_text(1), banner + std::string(80 - banner.size(), ' '))
        << panel.screen().dump();
}

TEST(Panel, DrawsWithPlainCharactersInAnAsciiLocale)
{
    TestCard card;
    sim::Card::open(card.name).write(0x2CD, 0x01);
    Options o = panel_options(card.name);
    o.locale = "C";
    Terminal panel(PXBSIM, o);
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(OUTPUT_ROW, bit_col(1), " .  *")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(2, 28, "[                 ]")) << panel.screen().dump();
    EXPECT_TRUE(panel.wait_for_text_at(2, 73, "_")) << panel.screen().dump();  // the chart's newest column
}

TEST(Panel, RefusesATerminalThatCannotPlaceTheCursor)
{
    TestCard card;
    sim::Card::open(card.name);
    Options o = panel_options(card.name);
    o.term = "dumb";
    Terminal panel(PXBSIM, o);
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(2));
    EXPECT_EQ(panel.stderr_bytes(), "pxbsim: the terminal type \"dumb\" cannot place the cursor\n");
}

struct Leaving {
    const char* name;
    std::string keys;
};

class PanelLeaves : public testing::TestWithParam<Leaving> {};

TEST_P(PanelLeaves, WithTheTerminalGivenBack)
{
    TestCard card;
    sim::Card::open(card.name);  // nothing to say about a card made anew
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    EXPECT_TRUE(panel.used_alternate_screen());
    panel.send_raw(GetParam().keys);
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0)) << panel.stderr_bytes();
    EXPECT_TRUE(terminal_given_back(panel)) << panel.screen().dump();
    EXPECT_EQ(panel.stderr_bytes(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, PanelLeaves,
                         testing::Values(Leaving{"q", "q"}, Leaving{"Esc", "\x1b"}, Leaving{"CtrlC", "\x03"}),
                         [](const testing::TestParamInfo<Leaving>& info) {
                             return std::string(info.param.name);
                         });

// What the panel turned on and left on, read from the bytes it sent: each
// DEC private mode (ESC [ ? N h ... l: cursor keys, alternate screens,
// mouse reporting, bracketed paste, focus events) whose last change is a
// set, and the application keypad (ESC = ... ESC >).
std::vector<std::string> modes_left_on(const std::string& out)
{
    std::vector<std::string> left;
    std::vector<std::pair<std::string, char>> last;  // mode, 'h' or 'l'
    for (std::size_t at = out.find("\x1b[?"); at != std::string::npos; at = out.find("\x1b[?", at + 1)) {
        std::size_t end = out.find_first_not_of("0123456789;", at + 3);
        if (end == std::string::npos || (out[end] != 'h' && out[end] != 'l'))
            continue;
        std::string list = out.substr(at + 3, end - at - 3) + ";";
        for (std::size_t from = 0, semi; (semi = list.find(';', from)) != std::string::npos;
             from = semi + 1) {
            std::string mode = list.substr(from, semi - from);
            auto found =
                std::find_if(last.begin(), last.end(), [&](const auto& m) { return m.first == mode; });
            if (found == last.end())
                last.emplace_back(mode, out[end]);
            else
                found->second = out[end];
        }
    }
    for (const auto& [mode, change] : last)
        if (change == 'h' && mode != "25" && mode != "7")  // cursor shown, autowrap: the defaults
            left.push_back("?" + mode);
    if (out.rfind("\x1b=") != std::string::npos &&
        (out.rfind("\x1b>") == std::string::npos || out.rfind("\x1b>") < out.rfind("\x1b=")))
        left.push_back("keypad");
    return left;
}

struct SignalCase {
    const char* name;
    int sig;
};

class PanelSignal : public testing::TestWithParam<SignalCase> {};

// Modes, screen, pen, cursor, keypad, mouse and title as the panel found
// them, and the end by the signal (in a build with AddressSanitizer its own
// handler reports a fault signal, after the panel's, with status 1).
TEST_P(PanelSignal, GivesEverythingBackAndEndsByTheSignal)
{
    const int sig = GetParam().sig;
    TestCard card;
    Options options = panel_options(card.name);
    options.title = "shell title";
    Terminal panel(PXBSIM, options);
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    ASSERT_TRUE(panel.wait_stable());
    panel.send_signal(sig);
    const ExitStatus status = panel.wait_exit();
#ifdef PXB_SANITIZE_ADDRESS
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)
        EXPECT_EQ(status, ExitStatus::code(1)) << panel.stderr_bytes();
    else
#endif
        EXPECT_EQ(status, ExitStatus::signal(sig)) << panel.stderr_bytes();
    EXPECT_TRUE(terminal_given_back(panel)) << panel.screen().dump();
    EXPECT_EQ(modes_left_on(panel.output()), std::vector<std::string>{});
    EXPECT_EQ(panel.title(), "shell title");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PanelSignal,
    testing::Values(SignalCase{"HUP", SIGHUP}, SignalCase{"INT", SIGINT}, SignalCase{"QUIT", SIGQUIT},
                    SignalCase{"ILL", SIGILL}, SignalCase{"TRAP", SIGTRAP}, SignalCase{"ABRT", SIGABRT},
                    SignalCase{"BUS", SIGBUS}, SignalCase{"FPE", SIGFPE}, SignalCase{"USR1", SIGUSR1},
                    SignalCase{"SEGV", SIGSEGV}, SignalCase{"USR2", SIGUSR2}, SignalCase{"PIPE", SIGPIPE},
                    SignalCase{"ALRM", SIGALRM}, SignalCase{"TERM", SIGTERM}, SignalCase{"STKFLT", SIGSTKFLT},
                    SignalCase{"XCPU", SIGXCPU}, SignalCase{"XFSZ", SIGXFSZ}, SignalCase{"VTALRM", SIGVTALRM},
                    SignalCase{"PROF", SIGPROF}, SignalCase{"IO", SIGIO}, SignalCase{"PWR", SIGPWR},
                    SignalCase{"SYS", SIGSYS}, SignalCase{"RTMIN", SIGRTMIN}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

struct StrayInput {
    const char* name;
    std::string bytes;
    std::string then;  // sent after it, before the check
};

class PanelStrayInput : public testing::TestWithParam<StrayInput> {};

// Input that is no key of the panel's (or that has no character) does
// nothing: the panel runs on with the switches as they were, and the next
// key, 0, flips switch 0 alone.
TEST_P(PanelStrayInput, LeavesThePanelRunningAndTheSwitchesAlone)
{
    TestCard card;
    sim::Card watcher = sim::Card::open(card.name);
    const uint16_t before = watcher.state().switches;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    panel.send_raw(GetParam().bytes);
    ASSERT_TRUE(panel.wait_stable());
    if (!GetParam().then.empty()) {
        panel.send_raw(GetParam().then);
        ASSERT_TRUE(panel.wait_stable());
    }
    EXPECT_TRUE(panel.running());
    EXPECT_EQ(watcher.state().switches, before);
    panel.send_raw("0");
    const uint16_t flipped = static_cast<uint16_t>(before ^ 1u);
    EXPECT_TRUE(panel.wait_for([&](const Screen&) { return watcher.state().switches == flipped; }))
        << std::hex << watcher.state().switches;
    panel.send_raw("q");
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PanelStrayInput,
    testing::Values(StrayInput{"Alt1",
                               "\x1b"
                               "1",
                               ""},
                    StrayInput{"AltA",
                               "\x1b"
                               "a",
                               ""},
                    StrayInput{"F13", "\x1b[1;2P", ""}, StrayInput{"UnknownTilde", "\x1b[99~", ""},
                    StrayInput{"PasteStart", "\x1b[200~", ""},
                    StrayInput{"SgrMouseRelease", "\x1b[<0;1;1m", ""},
                    StrayInput{"SgrMousePressOffTheSwitches", "\x1b[<0;1;1M", ""},
                    StrayInput{"FocusIn", "\x1b[I", ""}, StrayInput{"KeypadFive", "\x1bOu", ""},
                    StrayInput{"OscReplyEndedByST", "\x1b]11;rgb:0000/0000/0000\x1b\\", ""},
                    StrayInput{"OscReplyEndedByBel", "\x1b]10;rgb:ffff/ffff/ffff\x07", ""},
                    // Alt+5 in the prompt types nothing; Ctrl-C then closes the prompt.
                    StrayInput{"PlusThenAlt5",
                               "+\x1b"
                               "5",
                               "\x03"},
                    StrayInput{"C1ControlSequence",
                               "\xc2\x9b"
                               "12~",
                               ""},
                    StrayInput{"C1OperatingSystemCommand",
                               "\xc2\x9d"
                               "0;3 4\xc2\x9c",
                               ""}),
    [](const testing::TestParamInfo<StrayInput>& info) { return std::string(info.param.name); });

TEST(Panel, ACrashGivesTheTerminalBackFirst)
{
    TestCard card;
    Terminal panel(PXBSIM, panel_options(card.name));
    ASSERT_TRUE(panel_ready(panel)) << panel.screen().dump();
    panel.send_signal(SIGSEGV);
#ifdef PXB_SANITIZE_ADDRESS
    // AddressSanitizer's handler runs after the panel's, reports and ends
    // the program with status 1, as for the host.
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(1));
    EXPECT_NE(panel.stderr_bytes().find("ERROR: AddressSanitizer"), std::string::npos)
        << panel.stderr_bytes();
#else
    EXPECT_EQ(panel.wait_exit(), ExitStatus::signal(SIGSEGV));
#endif
    EXPECT_TRUE(terminal_given_back(panel)) << panel.screen().dump();
}

TEST(Panel, ADamagedCardGivesPxbsimsLineAndLeavesTheTerminalAlone)
{
    TestCard card;
    int fd = shm_open(("/pxb7342-" + std::to_string(geteuid()) + "-" + card.name).c_str(),
                      O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    close(fd);
    Terminal panel(PXBSIM, panel_options(card.name));
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(2));
    std::string err = panel.stderr_bytes();
    EXPECT_EQ(err.rfind("pxbsim: simulated card \"" + card.name + "\" is damaged", 0), 0u) << err;
    EXPECT_NE(err.find("run 'pxbsim --card " + card.name + " reset'"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_FALSE(panel.used_alternate_screen());
}

}  // namespace
