// SPDX-License-Identifier: MIT
// One walk on the three PCs: the Linux host on a simulated card with the
// `absent` fault, the DOS build's test build in DOSBox, the production DOS
// build on SeaBIOS under QEMU. Every port reads what an empty bus gives on
// each of them, so the program takes the same path on all three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos_suite.h"

namespace pxb::walks {

struct PcRun {
    std::string pc;  // "Linux", "DOSBox", "SeaBIOS"
    bool finished = false;
    std::string failure;
    int exit_status = -1;
    dos::FinalScreen screen;
    dos::PortTrace trace;
    // The screen as the program asked for each key, and the place of that
    // key in the whole walk (DOSBox runs the walk without the keys it drops).
    std::vector<std::string> key_screens;
    std::vector<size_t> key_places;
    // Where in the trace the program asked for each key (DOSBox, SeaBIOS).
    std::vector<size_t> key_marks;
};

PcRun run_linux(const std::string& program, const std::vector<uint16_t>& keys);
PcRun run_dosbox(const dos::DosBox& dosbox, const std::string& program, const std::vector<uint16_t>& keys);
PcRun run_seabios(const std::string& qemu, const std::string& program, const std::vector<uint16_t>& keys);

// The DOSBox to run a program in: the i386 build (its exact 80-bit x87)
// for pxbutil's D/A arithmetic, else any; why not, when there is none.
std::optional<dos::DosBox> dosbox_for(const std::string& program, std::string* why_not);

// Two runs of the same walk compared: exit status, the screen at every ask
// for a key, the number of asks, the final screen cell for cell, the cursor,
// the port writes in order (reads kept once between two writes). A
// difference names the seed, the key and the first differing cell or access.
::testing::AssertionResult same_run(const PcRun& a, const PcRun& b, uint64_t seed,
                                    const std::vector<uint16_t>& keys);

}  // namespace pxb::walks
