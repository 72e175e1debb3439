// SPDX-License-Identifier: MIT
// The panel's picture in docs/simulated-card.md is what the panel shows: its scenario
// run again, the screen compared with the picture, what the run's timing
// decides (the charts' lengths, the bus rates) compared as its shape.
#include <gtest/gtest.h>

#include "readme_panel.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> readme_picture()
{
    std::ifstream in(README);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const auto block = pxb::panel_e2e::find_readme_panel(readme);
    if (!block)
        return {};
    std::vector<std::string> lines;
    std::istringstream picture(readme.substr(block->begin, block->end - block->begin));
    for (std::string line; std::getline(picture, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(ReadmePanel, ThePictureIsWhatTheScenarioShows)
{
    const std::vector<std::string> picture = readme_picture();
    ASSERT_EQ(picture.size(), 24u) << "the page's panel picture, 24 rows:\n" << joined(picture);
    // Each step of dademo taken as soon as the chart shows it.
    const pxb::panel_e2e::ReadmeCapture run = pxb::panel_e2e::capture_readme_panel(PXBSIM, DODEMO, DADEMO, 1);
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    EXPECT_EQ(joined(pxb::panel_e2e::timing_free(picture)), joined(pxb::panel_e2e::timing_free(run.lines)))
        << "the page shows:\n"
        << joined(picture) << "a run shows:\n"
        << joined(run.lines)
        << "(tests/panel/readme_panel_capture docs/simulated-card.md writes a new picture)";
}

}  // namespace
