// SPDX-License-Identifier: MIT
// The screen-model program on DOSBox's real BIOS and on the Linux host's
// video model: the same cells and the same cursor for every case.
#include <gtest/gtest.h>

#include "dos_suite.h"

namespace pxb::dos {
namespace {

// Sends scrmodel the same two keys in DOSBox and on Linux and compares the final cells and cursor.
// Each parameter pairs the character that picks a drawing case with the name shown for the test.
// The DOS screen serves as the reference, so no expected picture is stored here. Without a dosbox
// the cases are skipped.
struct ModelCase {
    char choice;
    const char* name;
};

void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ScreenModel, SameCellsAndCursorOnBothPlatforms)
{
    std::optional<DosBox> dosbox = system_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    // The order matters: the choice has to reach the program before the Space that follows it.
    std::vector<uint16_t> keys = {key::character(GetParam().choice), key::SPACE};

    RunResult dos = run_in_dosbox(*dosbox, "scrmodel", Build::normal, keys);
    ASSERT_TRUE(dos.finished) << dos.failure;
    RunResult linux = run_on_linux("scrmodel", keys, {.cursor_before_last_key = true});
    ASSERT_TRUE(linux.finished) << linux.failure;

    // EXPECT from here on, so that one run reports a wrong status, wrong cells and a wrong cursor
    // together.
    EXPECT_EQ(dos.exit_status, 0);
    EXPECT_EQ(linux.exit_status, 0);
    EXPECT_TRUE(same_cells(dos.screen, linux.screen));
    EXPECT_TRUE(same_cursor(dos.screen, linux.screen));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenModel,
    ::testing::Values(ModelCase{'1', "RunOnPastColumn79"}, ModelCase{'2', "CellsFrom2000On"},
                      ModelCase{'3', "ColumnMinusOne"}, ModelCase{'4', "DegenerateBoxes"},
                      ModelCase{'5', "Scrolling"}, ModelCase{'6', "HiddenCursor"},
                      ModelCase{'7', "RestoredCursor"}, ModelCase{'8', "ControlCodesAndBell"},
                      ModelCase{'9', "ClearAndBlankRow"}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pxb::dos
