// SPDX-License-Identifier: MIT
// The picture of the panel in docs/simulated-card.md, taken from a real run: a card with
// three faults and two jumpers moved, dodemo run to its last step, then dademo stepped to half
// scale, the panel beside them in a terminal of 80 x 24.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pxb::panel_e2e {

struct ReadmeCapture {
    std::vector<std::string> lines;  // the screen as UTF-8, without trailing blanks
    std::string failure;             // what went wrong, else empty
};

// Runs the programs given (pxbsim, dodemo, dademo) through the scenario.
// Each of dademo's steps is held until the strip chart shows it in its last
// `pace` columns. The card gets a name of its own; the picture shows it as
// "default", the card the reader's `pxbsim panel` shows.
ReadmeCapture capture_readme_panel(const std::string& pxbsim, const std::string& dodemo,
                                   const std::string& dademo, int pace);

// Where the picture stands in the page's text: the first ```text block
// that opens with the panel's title. Offsets of its first line and of its
// closing fence.
struct ReadmeBlock {
    std::size_t begin, end;
};
std::optional<ReadmeBlock> find_readme_panel(const std::string& readme);

// The picture's lines with what a run's timing decides made alike: the
// strip charts as the sequence of levels they show (leading blanks and the
// power-on level before the first step left out), the bus rates' numbers.
std::vector<std::string> timing_free(const std::vector<std::string>& lines);

}  // namespace pxb::panel_e2e
