// SPDX-License-Identifier: MIT
// The five programs of the DOS build in DOSBox against their Linux build,
// key for key: the final screen cell for cell, the exit status and the port
// trace. The D/A arithmetic of pxbutil needs the exact 80-bit x87 of the
// i386 dosbox.
#include <gtest/gtest.h>

#include "dos_suite.h"
#include "program_cases.h"

namespace pxb::dos {
namespace {

class Program : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Program, DosBuildInDosBoxMatchesTheLinuxBuild)
{
    const ProgramCase& c = GetParam();
    std::optional<DosBox> dosbox = c.needs_x87 ? i386_dosbox() : system_dosbox();
    if (!system_dosbox())
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    if (!dosbox)
        GTEST_SKIP() << "no i386 dosbox with the 80-bit x87 (tests/dos/fetch-i386-dosbox.sh makes one): "
                        "this case of D/A arithmetic is skipped";

    RunResult linux = run_on_linux(c.program, c.keys);
    ASSERT_TRUE(linux.finished) << linux.failure;
    EXPECT_EQ(linux.exit_status, c.exit_status) << "Linux build";

    RunResult traced = run_in_dosbox(*dosbox, c.program, Build::test, c.keys);
    ASSERT_TRUE(traced.finished) << traced.failure;
    EXPECT_EQ(traced.exit_status, c.exit_status) << "DOS test build";
    EXPECT_TRUE(same_cells(traced.screen, linux.screen)) << "DOS test build";
    EXPECT_TRUE(same_cursor(traced.screen, linux.screen)) << "DOS test build";
    ASSERT_TRUE(traced.trace && linux.trace);
    EXPECT_TRUE(same_trace(*traced.trace, *linux.trace));

    if (c.keys.size() <= 15) {
        RunResult plain = run_in_dosbox(*dosbox, c.program, Build::normal, c.keys);
        ASSERT_TRUE(plain.finished) << plain.failure;
        EXPECT_EQ(plain.exit_status, c.exit_status) << "DOS build";
        EXPECT_TRUE(same_cells(plain.screen, linux.screen)) << "DOS build";
        EXPECT_TRUE(same_cursor(plain.screen, linux.screen)) << "DOS build";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Program, ::testing::ValuesIn(PROGRAM_CASES),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// The codes in the 80-bit format, on the DOS build's own x87 code.
class ExtendedArithmetic : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExtendedArithmetic, DosBuildWritesTheCodeOfTheExtendedFormat)
{
    std::optional<DosBox> dosbox = i386_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "no i386 dosbox with the 80-bit x87 (tests/dos/fetch-i386-dosbox.sh makes one): "
                        "80-bit cases skipped";
    RunResult run = run_in_dosbox(*dosbox, "pxbutil", Build::test, keys_of(GetParam()));
    ASSERT_TRUE(run.finished) << run.failure;
    ASSERT_TRUE(run.trace);
    EXPECT_EQ(last_code(*run.trace), GetParam().code) << "-1: no write to ports 0x2C0 and 0x2C1";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedArithmetic, ::testing::ValuesIn(CODE_CASES),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             return std::string(info.param.name);
                         });

// A refused registration (the programs over a driver that refuses it): the
// demonstrations and pxbcal write one line to standard output before they
// draw anything and end with status 1; pxbutil writes it at (24, 0) on its
// screen and ends with status 0.
struct RefusalCase {
    const char* program;
    int exit_status;
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.program;
}

class RefusedRegistration : public ::testing::TestWithParam<RefusalCase> {};

const char ERROR_LINE[] = "PXB-7342 Initialization Error !!";

TEST_P(RefusedRegistration, ErrorLineOnStandardOutputAndStatus)
{
    std::optional<DosBox> dosbox = system_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    std::string program = GetParam().program;
    RunResult dos = run_in_dosbox(*dosbox, program + "r", Build::normal, {}, true);
    ASSERT_TRUE(dos.finished) << dos.failure;
    RunResult linux = run_on_linux(program + "_refusing", {}, {.takes_screen = false});
    ASSERT_TRUE(linux.finished) << linux.failure;

    EXPECT_EQ(dos.exit_status, GetParam().exit_status);
    EXPECT_EQ(linux.exit_status, GetParam().exit_status);
    // DOS text files and the terminal both end a line with CR LF.
    EXPECT_EQ(dos.output, std::string(ERROR_LINE) + "\r\n");
    EXPECT_EQ(linux.output, dos.output);
}

INSTANTIATE_TEST_SUITE_P(Programs, RefusedRegistration,
                         ::testing::Values(RefusalCase{"pxbcal", 1}, RefusalCase{"dademo", 1},
                                           RefusalCase{"dodemo", 1}, RefusalCase{"didemo", 1}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.program);
                         });

TEST(RefusedRegistration, PxbutilShowsTheErrorLineOnItsScreenAndEndsWithZero)
{
    std::optional<DosBox> dosbox = system_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    RunResult dos = run_in_dosbox(*dosbox, "pxbutilr", Build::normal, {key::F3}, true);
    ASSERT_TRUE(dos.finished) << dos.failure;
    RunResult linux = run_on_linux("pxbutil_refusing", {key::F3});
    ASSERT_TRUE(linux.finished) << linux.failure;

    EXPECT_EQ(dos.exit_status, 0);
    EXPECT_EQ(linux.exit_status, 0);
    EXPECT_EQ(dos.output, "");
    EXPECT_TRUE(same_cells(dos.screen, linux.screen));
    // The program leaves the cursor after the text, and the Linux host then
    // starts a fresh line for the shell's prompt, as COMMAND.COM's CR LF
    // before its prompt does on DOS.
    FinalScreen dos_then_shell = dos.screen;
    ASSERT_EQ(dos_then_shell.cursor_column, 31);
    dos_then_shell.cursor_column = 0;
    EXPECT_TRUE(same_cursor(dos_then_shell, linux.screen));
    std::string row24(reinterpret_cast<const char*>(dos.screen.cells.data()) + 24 * 160, 160);
    for (size_t i = 0; i < sizeof ERROR_LINE - 1; ++i) {
        EXPECT_EQ(row24[2 * i], ERROR_LINE[i]) << "column " << i;
        EXPECT_EQ(row24[2 * i + 1], 7) << "column " << i;
    }
}

}  // namespace
}  // namespace pxb::dos
