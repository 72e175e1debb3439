// SPDX-License-Identifier: MIT
// readme_panel_capture [PAGE]: the picture of the panel in the simulated
// card's page (docs/simulated-card.md) from a real run, on standard output,
// or written into PAGE's block in place.
#include "readme_panel.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: readme_panel_capture [docs/simulated-card.md]\n");
        return 2;
    }
    // Each of dademo's steps held for eight columns of the chart.
    const pxb::panel_e2e::ReadmeCapture capture =
        pxb::panel_e2e::capture_readme_panel(PXBSIM, DODEMO, DADEMO, 8);
    if (!capture.failure.empty()) {
        std::fprintf(stderr, "readme_panel_capture: %s\n", capture.failure.c_str());
        return 1;
    }
    std::string picture;
    for (const std::string& line : capture.lines)
        picture += line + "\n";
    if (argc == 1) {
        std::cout << picture;
        return std::cout.flush() ? 0 : 1;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string readme = text.str();
    const auto block = pxb::panel_e2e::find_readme_panel(readme);
    if (!in || !block) {
        std::fprintf(stderr, "readme_panel_capture: no panel picture in %s\n", argv[1]);
        return 1;
    }
    readme.replace(block->begin, block->end - block->begin, picture);
    std::ofstream out(argv[1], std::ios::trunc);
    out << readme;
    out.close();
    if (!out) {
        std::fprintf(stderr, "readme_panel_capture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
