// SPDX-License-Identifier: MIT
// The contrast of the panel's text, measured from the colours it sends: a
// real panel in a pseudo-terminal, each cell's colours as the terminal got
// them, turned into RGB with xterm's documented palette and measured as
// WCAG 2 measures text contrast, on a dark and on a light terminal.
#include <gtest/gtest.h>

#include "harness.h"
#include "panel_support.h"
#include "sim_card.h"
#include "sim_cleanup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using pxb::e2e::Cell;
using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Options;
using pxb::e2e::Screen;
using pxb::e2e::Terminal;

namespace {

// WCAG 2's least contrast for text.
constexpr double TEXT_CONTRAST = 4.5;

// xterm's palette (its XTerm-col.ad resources and 256colres.h): the sixteen
// ANSI colours, the 6 x 6 x 6 cube and the 24 greys.
uint32_t xterm_rgb(int index)
{
    static constexpr uint32_t ANSI[16] = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    };
    if (index < 16)
        return ANSI[index];
    if (index < 232) {
        static constexpr uint32_t LEVEL[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
        const int n = index - 16;
        return (LEVEL[n / 36] << 16) | (LEVEL[n / 6 % 6] << 8) | LEVEL[n % 6];
    }
    const uint32_t grey = 8 + 10 * static_cast<uint32_t>(index - 232);
    return (grey << 16) | (grey << 8) | grey;
}

double luminance(uint32_t rgb)
{
    auto channel = [](uint32_t c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double contrast(uint32_t a, uint32_t b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A terminal's own colours: white on black, or black on white.
struct Theme {
    const char* name;
    uint32_t fg, bg;
};
constexpr Theme THEMES[] = {{"dark", 0xFFFFFF, 0x000000}, {"light", 0x000000, 0xFFFFFF}};

// The RGB a sent colour may show as. Bold text in palette colours 0-7 shows
// in their bright forms 8-15 in xterm (its boldColors); both count.
std::vector<uint32_t> shown_as(const Cell::Sent& sent, uint32_t own, bool bold)
{
    switch (sent.kind) {
    case Cell::Sent::Kind::Default:
        return {own};
    case Cell::Sent::Kind::Rgb:
        return {sent.rgb};
    case Cell::Sent::Kind::Indexed:
        break;
    }
    if (bold && sent.index < 8)
        return {xterm_rgb(sent.index), xterm_rgb(sent.index + 8)};
    return {xterm_rgb(sent.index)};
}

std::string describe(const Cell::Sent& sent)
{
    char text[32];
    switch (sent.kind) {
    case Cell::Sent::Kind::Default:
        return "default";
    case Cell::Sent::Kind::Indexed:
        std::snprintf(text, sizeof text, "%d (#%06X)", sent.index, xterm_rgb(sent.index));
        return text;
    case Cell::Sent::Kind::Rgb:
        std::snprintf(text, sizeof text, "#%06X", sent.rgb);
        return text;
    }
    return "";
}

// The lowest contrast of a cell's glyph against its background, over the
// themes and the forms its colours may show in.
double cell_contrast(const Cell& cell, const Theme& theme)
{
    double lowest = 21.0;
    for (uint32_t fg : shown_as(cell.fg_sent, theme.fg, cell.bold))
        for (uint32_t bg : shown_as(cell.bg_sent, theme.bg, cell.bold))
            lowest = std::min(lowest, cell.reverse ? contrast(bg, fg) : contrast(fg, bg));
    return lowest;
}

bool carries_text(const Cell& cell)
{
    // U+FFFD: the right half of a wide glyph.
    return cell.glyph != U' ' && cell.glyph != U'\uFFFD';
}

// Every cell with a glyph stands at TEXT_CONTRAST or more on both themes;
// the failure names each colour pair that does not, once, with its text.
::testing::AssertionResult readable(const Screen& screen)
{
    std::vector<std::string> faults;
    for (int row = 0; row < screen.rows; ++row)
        for (int col = 0; col < screen.cols; ++col) {
            const Cell& cell = screen.at(row, col);
            if (!carries_text(cell))
                continue;
            for (const Theme& theme : THEMES) {
                const double ratio = cell_contrast(cell, theme);
                if (ratio >= TEXT_CONTRAST)
                    continue;
                char text[200];
                std::snprintf(text, sizeof text,
                              "%s on %s%s%s on a %s terminal: %.2f:1 (at row %d col %d \"%s\")",
                              describe(cell.fg_sent).c_str(), describe(cell.bg_sent).c_str(),
                              cell.bold ? " bold" : "", cell.reverse ? " reverse" : "", theme.name, ratio,
                              row, col, screen.utf8(row, col, std::min(12, screen.cols - col)).c_str());
                std::string fault = text;
                const std::string pair = fault.substr(0, fault.find(" (at"));
                if (std::none_of(faults.begin(), faults.end(),
                                 [&](const std::string& f) { return f.rfind(pair, 0) == 0; }))
                    faults.push_back(fault);
            }
        }
    if (faults.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "text below " << TEXT_CONTRAST << ":1:";
    for (const std::string& f : faults)
        failure << "\n  " << f;
    return failure << "\n" << screen.dump();
}

bool coloured(const Cell& cell)
{
    return cell.fg_sent.kind != Cell::Sent::Kind::Default || cell.bg_sent.kind != Cell::Sent::Kind::Default;
}

// Where the panel draws what each of its colours is for.
struct Place {
    const char* what;
    int row, col;
};
constexpr Place COLOURED[] = {
    {"title", 0, 1},        {"banner of an absent card", 1, 0},
    {"bar", 2, 29},         {"strip chart", 2, 72},
    {"DEAD", 6, 75},        {"bit number", 9, 19},
    {"input lamp", 12, 55}, {"wiring note", 12, 67},
    {"stuck bit", 14, 54},  {"faults", 16, 0},
    {"bus log", 18, 7},
};

struct TermCase {
    const char* term;
    bool colours;  // the panel draws in its own colours there
};
void PrintTo(const TermCase& c, std::ostream* out)
{
    *out << c.term;
}

class PanelContrast : public ::testing::TestWithParam<TermCase> {};

// Every colour of the panel in one run: a dead channel, stuck and shorted
// bits, an absent card, the bars full, the log and the prompts.
TEST_P(PanelContrast, EveryTextStandsOutOnDarkAndLightTerminals)
{
    const TermCase& param = GetParam();
    const pxb::e2e::TestCard card("contrast");
    Options options;
    options.args = {"panel"};
    options.card = card.name();
    options.rows = 24;
    options.term = param.term;
    Terminal panel(PXBSIM, options);
    ASSERT_TRUE(panel.wait_for_text("q: quit")) << panel.screen().dump();

    Options demo_options;
    demo_options.card = card.name();
    Terminal demo(DADEMO, demo_options);
    ASSERT_TRUE(demo.wait_for_text("are now +5V")) << demo.screen().dump();
    for (const std::vector<std::string>& fault : std::vector<std::vector<std::string>>{{"da-dead", "4"},
                                                                                       {"di-stuck", "3", "1"},
                                                                                       {"do-stuck", "9", "1"},
                                                                                       {"di-short", "8", "9"},
                                                                                       {"absent"}}) {
        std::vector<std::string> args = {"fault", "add"};
        args.insert(args.end(), fault.begin(), fault.end());
        ASSERT_EQ(pxb::panel_e2e::run_on_card(PXBSIM, card.name(), args), 0);
    }
    ASSERT_TRUE(panel.wait_for([](const Screen& s) {
        return s.text(1, 0, 6) == "ABSENT" && s.text(6, 75, 4) == "DEAD" && s.text(2, 6, 4) == "4095" &&
               s.utf8(2, 72, 1) == "\u2588" && s.text(14, 54, 2) == "s1";
    })) << panel.screen().dump();

    const Screen drawn = panel.screen();
    EXPECT_TRUE(readable(drawn));
    for (const Place& place : COLOURED) {
        const Cell& cell = drawn.at(place.row, place.col);
        EXPECT_TRUE(carries_text(cell)) << place.what << "\n" << drawn.dump();
        if (param.colours)
            EXPECT_TRUE(coloured(cell)) << place.what << " is drawn in the terminal's own colours\n"
                                        << drawn.dump();
        else
            EXPECT_FALSE(coloured(cell))
                << place.what << " is drawn in a colour the terminal's palette defines\n"
                << drawn.dump();
    }
    if (!param.colours) {
        // What stands out still does, in the terminal's own colours.
        EXPECT_TRUE(drawn.at(0, 1).reverse) << drawn.dump();
        EXPECT_TRUE(drawn.at(6, 75).bold) << drawn.dump();
    }

    // The prompt's help line, then a refused fault's message.
    panel.type_text("+");
    ASSERT_TRUE(panel.wait_for_text("fault add: _")) << panel.screen().dump();
    EXPECT_TRUE(readable(panel.screen()));
    panel.type_text("nonsense");
    panel.type(Key::Enter);
    ASSERT_TRUE(panel.wait_for([](const Screen& s) {
        return !s.contains("fault add:") && s.row_text(22).find_first_not_of(' ') != std::string::npos;
    })) << panel.screen().dump();
    EXPECT_TRUE(readable(panel.screen()));

    // The switches, wired to the inputs.
    panel.type_text("w");
    ASSERT_TRUE(panel.wait_for_text("from switches")) << panel.screen().dump();
    EXPECT_TRUE(readable(panel.screen()));

    demo.type(Key::Esc);
    demo.wait_exit();
    panel.type_text("q");
    EXPECT_EQ(panel.wait_exit(), ExitStatus::code(0));
}

INSTANTIATE_TEST_SUITE_P(Terminals, PanelContrast,
                         ::testing::Values(TermCase{"xterm-256color", true}, TermCase{"xterm-16color", false},
                                           TermCase{"xterm", false}),
                         [](const ::testing::TestParamInfo<TermCase>& info) {
                             std::string name = info.param.term;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
