// SPDX-License-Identifier: MIT
// A refused registration on SeaBIOS (the programs over a driver that refuses
// it, NAMER.COM): the demonstrations and pxbcal write one line to standard
// output, which the loader puts on the screen through the BIOS teletype, and
// end with status 1; pxbutil writes the line at (24, 0) of its own screen and
// ends with status 0.
#include <cstring>

#include <gtest/gtest.h>

#include "dos_suite.h"
#include "qemu_pc.h"

namespace pxb::seabios {
namespace {

const char ERROR_LINE[] = "PXB-7342 Initialization Error !!";

std::string image_of(const std::string& program)
{
    return std::string(PXB_SEABIOS_IMAGE_DIR) + "/" + program + ".img";
}

// The text of `length` cells from (row, 0) and whether all have attribute 7.
std::string row_text(const dos::FinalScreen& screen, int row, size_t length, bool* grey_on_black)
{
    std::string text;
    *grey_on_black = true;
    for (size_t column = 0; column < length; ++column) {
        text += static_cast<char>(screen.cells[(row * 80 + column) * 2]);
        *grey_on_black = *grey_on_black && screen.cells[(row * 80 + column) * 2 + 1] == 7;
    }
    return text;
}

struct RefusalCase {
    const char* program;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.program;
}

class RefusedRegistrationOnSeaBios : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRegistrationOnSeaBios, ErrorLineOnStandardOutputAndStatusOne)
{
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): "
                        "the DOS programs on SeaBIOS are not tested";
    PcRun run = run_on_pc(*qemu, image_of(std::string(GetParam().program) + "r"), {});
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.exit_status, 1);
    bool grey_on_black = false;
    EXPECT_EQ(row_text(run.screen, 0, 80, &grey_on_black),
              std::string(ERROR_LINE) + std::string(80 - std::strlen(ERROR_LINE), ' '))
        << dos::describe_screen(run.screen);
    EXPECT_TRUE(grey_on_black);
    // The line ends with CR LF: the cursor at the start of the next row.
    EXPECT_EQ(run.screen.cursor_row, 1);
    EXPECT_EQ(run.screen.cursor_column, 0);
    EXPECT_TRUE(run.trace.empty()) << "a refused program touches no port";
}

INSTANTIATE_TEST_SUITE_P(Programs, RefusedRegistrationOnSeaBios,
                         ::testing::Values(RefusalCase{"pxbcal"}, RefusalCase{"dademo"},
                                           RefusalCase{"dodemo"}, RefusalCase{"didemo"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.program);
                         });

TEST(RefusedRegistrationOnSeaBios, PxbutilShowsTheErrorLineOnItsScreenAndEndsWithZero)
{
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): "
                        "the DOS programs on SeaBIOS are not tested";
    PcRun run = run_on_pc(*qemu, image_of("pxbutilr"), {dos::key::F3});
    ASSERT_TRUE(run.finished) << run.failure;
    dos::RunResult linux = dos::run_on_linux("pxbutil_refusing", {dos::key::F3});
    ASSERT_TRUE(linux.finished) << linux.failure;

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(dos::same_cells(run.screen, linux.screen));
    bool grey_on_black = false;
    EXPECT_EQ(row_text(run.screen, 24, std::strlen(ERROR_LINE), &grey_on_black), ERROR_LINE);
    EXPECT_TRUE(grey_on_black);
}

}  // namespace
}  // namespace pxb::seabios
