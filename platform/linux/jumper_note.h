// SPDX-License-Identifier: MIT
// On a simulated card, a calibration step on the screen that names a D/A
// jumper setting gets a line of the host's own under the PC's 25 rows
// (where the terminal has more): whether the card's jumpers are set as the
// step needs. The program's screen itself is left exactly as it draws it.
//
// The steps are read off the screen as the calibration program words them:
// the lowest line with "to get the I.Out" asks for the current jumper; one
// with "to get the V.Out" asks for the voltage range the screen's jumper
// field shows (" BI, " bipolar, " UI, " unipolar).
#pragma once

#include "da_range.h"
#include "video_model.h"

#include <cstdint>
#include <optional>
#include <string>

// The jumper setting the step on the screen needs; none without such a step.
std::optional<card_facts::DaRange> step_jumper(const VideoModel& video);

// The line for `wanted` and the card's six jumpers, within 80 columns.
std::string jumper_note(card_facts::DaRange wanted, const uint8_t jumpers[6]);
