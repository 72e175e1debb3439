// SPDX-License-Identifier: MIT
#include "readme_panel.h"

#include "harness.h"
#include "panel_support.h"
#include "sim_card.h"
#include "sim_cleanup.h"

#include <cctype>
#include <cstddef>

namespace pxb::panel_e2e {

namespace {

using e2e::Key;
using e2e::Options;
using e2e::Screen;
using e2e::Terminal;

// The panel's layout at 80 columns: the D/A rows, their strip charts.
constexpr int DA_ROW = 2;
constexpr int CHART_COL = 48;
constexpr int CHART_WIDTH = 26;
// Must agree with the `da-dead` fault that capture_readme_panel adds, since charts_show expects an
// empty chart on this row and a moving one on the others.
constexpr int DEAD_CHANNEL = 4;
constexpr int BUS_ROW = 17;

// Chart glyphs as eighths of a cell: LOW is the lowest eighth, HALF the lower half and FULL the
// whole cell, so +2.5V on a 5 V scale draws as HALF.
constexpr char32_t LOW = U'\u2581', FULL = U'\u2588', HALF = U'\u2584';

// The levels a row's chart shows, each run of one level once, from the first
// step on.
std::u32string chart_steps(const std::u32string& chart)
{
    // Blanks and the power-on level are skipped only at the front; a LOW after the first step
    // counts as a step of its own. Two blanks, then ▁▁██▁▁▄▄, give █▁▄. A chart that never leaves
    // LOW gives an empty string, which is how charts_show recognises the dead channel.
    std::size_t first = chart.find_first_not_of(std::u32string(U" ") + LOW);
    std::u32string steps;
    for (std::size_t n = first == std::u32string::npos ? chart.size() : first; n < chart.size(); ++n)
        if (steps.empty() || steps.back() != chart[n])
            steps.push_back(chart[n]);
    return steps;
}

// Takes one glyph per cell from columns 48 to 73, so the result is CHART_WIDTH long whatever is
// drawn there, and charts_show can count back from its end.
std::u32string chart_of(const Screen& s, int channel)
{
    std::u32string chart;
    for (int col = CHART_COL; col < CHART_COL + CHART_WIDTH; ++col)
        chart.push_back(s.at(DA_ROW + channel, col).glyph);
    return chart;
}

// The live channels' charts show `steps` and their last `pace` columns its
// last level; the dead one shows nothing but its power-on level.
bool charts_show(const Screen& s, const std::u32string& steps, int pace)
{
    for (int ch = 0; ch < 6; ++ch) {
        const std::u32string chart = chart_of(s, ch);
        if (ch == DEAD_CHANNEL) {
            if (!chart_steps(chart).empty())
                return false;
            continue;
        }
        // `steps` must not be empty and `pace` must lie between 0 and CHART_WIDTH, or back() and
        // substr() are out of range. Asking for `pace` columns of the last level makes the caller
        // wait until the newest step has been drawn that wide, not just begun.
        if (chart_steps(chart) != steps ||
            chart.substr(CHART_WIDTH - pace) != std::u32string(pace, steps.back()))
            return false;
    }
    return true;
}

std::string trimmed(std::string line)
{
    // On a line of blanks find_last_not_of gives npos, and adding 1 wraps it to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty string would match without end.
void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Encodes code points up to U+FFFF, in at most three bytes, which covers the block glyphs: U+2588
// becomes E2 96 88.
std::string utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

ReadmeCapture capture_readme_panel(const std::string& pxbsim, const std::string& dodemo,
                                   const std::string& dademo, int pace)
{
    ReadmeCapture result;
    // Declared before the terminals, so it is destroyed after them and the card's guard outlasts
    // the programs that use it.
    const e2e::TestCard guard;
    const std::string& card = guard.name();

    Options panel_options;
    panel_options.args = {"panel"};
    panel_options.card = card;
    panel_options.rows = 24;
    panel_options.cols = 80;
    Terminal panel(pxbsim, panel_options);
    // Reads the panel's screen at the moment of the call, so the failure text shows what the panel
    // displayed when the step went wrong.
    auto failed = [&](const std::string& what) {
        result.failure = what + "\n" + panel.screen().dump();
        return result;
    };
    if (!panel.wait_for_text("q: quit"))
        return failed("the panel did not start");

    for (const std::vector<std::string>& fault : std::vector<std::vector<std::string>>{
             {"di-stuck", "3", "1"}, {"di-short", "8", "9"}, {"da-dead", "4"}}) {
        std::vector<std::string> args = {"fault", "add"};
        args.insert(args.end(), fault.begin(), fault.end());
        if (run_on_card(pxbsim.c_str(), card, args) != 0)
            return failed("pxbsim fault add failed");
    }
    if (!panel.wait_for_text("3 da-dead 4"))
        return failed("the panel does not show the faults");
    // CH.00 on the bipolar jumper (2048 is 0 V), CH.05 on current.
    for (const std::vector<std::string>& jumper :
         std::vector<std::vector<std::string>>{{"jumper", "0", "bi"}, {"jumper", "5", "current"}})
        if (run_on_card(pxbsim.c_str(), card, jumper) != 0)
            return failed("pxbsim jumper failed");
    if (!panel.wait_for_text("CH.05    0  0.00 mA current"))
        return failed("the panel does not show the jumpers");

    Options demo_options;
    demo_options.card = card;
    {
        // Each word is a handshake: the demo reports it, the panel shows it, and only then does
        // Space move the demo on. Pressing Space sooner could change the outputs before the panel
        // had drawn them.
        Terminal demo(dodemo, demo_options);
        for (const char* word : {"0xFFFF", "0x0000", "0xAA55"}) {
            if (!demo.wait_for_text(std::string("port is now ") + word))
                return failed(std::string("dodemo did not reach ") + word + "\n" + demo.screen().dump());
            if (!panel.wait_for_text(std::string("Outputs  ") + word))
                return failed(std::string("the panel does not show the outputs at ") + word);
            demo.type(Key::Space);
        }
        if (demo.wait_exit() != e2e::ExitStatus::code(0))
            return failed("dodemo did not end");
    }

    Terminal demo(dademo, demo_options);
    struct Step {
        const char* status;
        std::u32string steps;
    };
    // Each entry holds the whole history so far, because earlier levels must still be on the chart
    // when the next one arrives. With 26 columns, a large `pace` could push the first step off the
    // left edge.
    const Step steps[] = {
        {"are now +5V", {FULL}},
        {"are now 0V", {FULL, LOW}},
        {"are now +2.5V", {FULL, LOW, HALF}},
    };
    for (const Step& step : steps) {
        if (!demo.wait_for_text(step.status))
            return failed(std::string("dademo did not reach \"") + step.status + "\"\n" +
                          demo.screen().dump());
        // Picks out the final entry by its three levels, so a change to the table's length must be
        // matched here.
        const bool last = step.steps.size() == 3;
        // The bus rates measured by the last step, not "measuring...".
        auto shown = [&](const Screen& s) {
            return charts_show(s, step.steps, pace) &&
                   (!last || std::isdigit(static_cast<unsigned char>(s.row_text(BUS_ROW)[5])));
        };
        if (!panel.wait_for(shown))
            return failed(std::string("the panel's charts do not follow \"") + step.status + "\"");
        if (last) {
            // Copied before Space is sent, while the demo still holds its last level.
            const Screen s = panel.screen();
            for (int row = 0; row < s.rows; ++row) {
                std::string line = trimmed(s.utf8(row, 0, s.cols));
                // The card's name belongs to this run, so it is replaced to keep the captured text
                // the same from one run to the next.
                replace_all(line, "\"" + card + "\"", "\"default\"");
                result.lines.push_back(line);
            }
        }
        demo.type(Key::Space);
    }
    demo.wait_exit();
    panel.type_text("q");
    if (panel.wait_exit() != e2e::ExitStatus::code(0))
        return failed("the panel did not end");
    return result;
}

std::optional<ReadmeBlock> find_readme_panel(const std::string& readme)
{
    // The title is part of the search, so other text blocks in the readme are passed over.
    const std::string opening = "```text\n Simulated PXB-7342 ";
    const std::size_t at = readme.find(opening);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t begin = at + std::string("```text\n").size();
    const std::size_t end = readme.find("\n```", begin);
    if (end == std::string::npos)
        return std::nullopt;
    // The offsets run from the first character after the opening fence line to just past the
    // newline before the closing fence, leaving both fences outside.
    return ReadmeBlock{begin, end + 1};
}

// Reduces what depends on timing, the width of each chart level and the measured rates, so that
// two captures can be compared line by line.
std::vector<std::string> timing_free(const std::vector<std::string>& lines)
{
    std::vector<std::string> out = lines;
    for (std::size_t row = 0; row < out.size(); ++row) {
        std::string& line = out[row];
        if (row >= DA_ROW && row < DA_ROW + 6 && line.size() > 40) {
            // The chart follows the bar's closing bracket and a blank.
            const std::size_t close = line.find(']');
            // Without a bracket the chart is taken as empty and `<>` is added at the line's end.
            std::size_t start = close == std::string::npos ? line.size() : close + 2;
            std::size_t end = line.find(" DEAD", start);
            std::string chart =
                line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::u32string glyphs;
            for (std::size_t n = 0; n < chart.size();) {
                unsigned char c = static_cast<unsigned char>(chart[n]);
                if (c < 0x80) {
                    glyphs.push_back(c);
                    ++n;
                } else {
                    // The reverse of utf8() for three-byte sequences: E2 96 88 becomes U+2588. Any
                    // byte from 0x80 up is read as the start of such a sequence.
                    glyphs.push_back((char32_t(c & 0x0F) << 12) | (char32_t(chart[n + 1] & 0x3F) << 6) |
                                     char32_t(chart[n + 2] & 0x3F));
                    n += 3;
                }
            }
            // ▁▁███▁▁▄▄ becomes <█▁▄>, and a DEAD mark after the chart is kept.
            line = line.substr(0, start) + "<" + utf8(chart_steps(glyphs)) + ">" +
                   (end == std::string::npos ? "" : line.substr(end));
        }
        if (row == BUS_ROW) {
            // A run of digits reads as one '#'.
            std::string squeezed;
            // Both 98.7 and 1204.5 become #.#, so a rate may change its number of digits without
            // changing the line.
            for (char c : line) {
                const bool digit = std::isdigit(static_cast<unsigned char>(c));
                if (!digit)
                    squeezed += c;
                else if (squeezed.empty() || squeezed.back() != '#')
                    squeezed += '#';
            }
            line = squeezed;
        }
    }
    return out;
}

}  // namespace pxb::panel_e2e
