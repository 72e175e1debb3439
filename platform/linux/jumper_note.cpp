// SPDX-License-Identifier: MIT
#include "jumper_note.h"

#include <string_view>

namespace {

// Reads the video model's rows back as text to find the D/A jumper setting a calibration step asks
// for, and words the line that compares it with the card's jumpers.
std::string row_text(const VideoModel& video, int row)
{
    std::string text;
    for (int column = 0; column < VideoModel::COLUMNS; ++column)
        text += static_cast<char>(video.cell(row, column).character);
    return text;
}

}  // namespace

std::optional<card_facts::DaRange> step_jumper(const VideoModel& video)
{
    // Kept apart from the step until the scan ends, so the field may stand above or below the
    // step's line; in both, a lower row overwrites a higher one.
    std::optional<card_facts::DaRange> voltage;  // the jumper field's range
    std::optional<card_facts::DaRange> step;
    for (int row = 0; row < VideoModel::ROWS; ++row) {
        const std::string text = row_text(video, row);
        if (text.find(" BI, ") != std::string::npos)
            voltage = card_facts::DA_BIPOLAR;
        else if (text.find(" UI, ") != std::string::npos)
            voltage = card_facts::DA_UNIPOLAR;
        if (text.find("to get the I.Out") != std::string::npos)
            step = card_facts::DA_CURRENT;
        else if (text.find("to get the V.Out") != std::string::npos)
            step = card_facts::DA_UNIPOLAR;  // the field decides which voltage range
    }
    // Here DA_UNIPOLAR only marks a V.Out step; with no jumper field on the screen the result is
    // empty.
    if (step == card_facts::DA_UNIPOLAR)
        return voltage;
    return step;
}

std::string jumper_note(card_facts::DaRange wanted, const uint8_t jumpers[6])
{
    const std::string want = card_facts::da_range_name(wanted);
    std::string off;
    bool all_alike = true;
    for (int n = 0; n < 6; ++n) {
        if (jumpers[n] != wanted)
            off += (off.empty() ? "" : " ") + std::to_string(n);
        all_alike &= jumpers[n] == jumpers[0];
    }
    if (off.empty())
        return "Simulated card: all D/A jumpers on " + want + ", as this step needs";
    const std::string needs = "Simulated card: this step needs the jumpers on " + want + "; ";
    // Some channel differs from the wanted setting and all are equal, so channel 0's setting
    // speaks for all six.
    if (all_alike)
        return needs + "all six are on " +
               card_facts::da_range_name(static_cast<card_facts::DaRange>(jumpers[0]));
    // Channel numbers are single digits, so length 1 means one channel: "2" gives "channel 2 is
    // not", "2 4" gives "channels 2 4 are not".
    return needs + (off.size() == 1 ? "channel " + off + " is not" : "channels " + off + " are not");
}
