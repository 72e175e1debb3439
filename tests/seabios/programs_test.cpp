// SPDX-License-Identifier: MIT
// The five programs of the DOS build (real ports) on a PC's own firmware:
// QEMU's SeaBIOS and VGA BIOS, the test loader in place of DOS. Each case
// types the same keys into the Linux build on a simulated card whose inputs
// read 0xFF, as QEMU's empty ports 0x2C0-0x2CF do, and compares the final
// screen cell for cell, the cursor, the exit status and the port trace: every
// access of 0x2B0-0x2CF in QEMU against the simulated card's bus log (reads
// too, since both read all ones), with the repeated reads of a polling loop
// kept once, as the DOSBox suite does.
#include <gtest/gtest.h>

#include "dos_suite.h"
#include "program_cases.h"
#include "qemu_pc.h"

namespace pxb::seabios {
namespace {

using dos::CodeCase;
using dos::ProgramCase;

// The cases of the shared table this suite takes; their D/A codes come from
// 80-bit x87 arithmetic, which QEMU has exactly.
std::vector<ProgramCase> cases_on_seabios()
{
    std::vector<ProgramCase> cases;
    for (const ProgramCase& c : dos::PROGRAM_CASES) {
        if (c.on_seabios)
            cases.push_back(c);
    }
    return cases;
}

std::string image_of(const std::string& program)
{
    return std::string(PXB_SEABIOS_IMAGE_DIR) + "/" + program + ".img";
}

class ProgramOnSeaBios : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOnSeaBios, MatchesTheLinuxBuild)
{
    const ProgramCase& c = GetParam();
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): "
                        "the DOS programs on SeaBIOS are not tested";

    dos::RunResult linux = dos::run_on_linux(c.program, c.keys);
    ASSERT_TRUE(linux.finished) << linux.failure;
    ASSERT_TRUE(linux.trace);
    EXPECT_EQ(linux.exit_status, c.exit_status) << "Linux build";

    PcRun pc = run_on_pc(*qemu, image_of(c.program), c.keys);
    ASSERT_TRUE(pc.finished) << pc.failure;
    EXPECT_EQ(pc.exit_status, c.exit_status) << "DOS build on SeaBIOS";
    EXPECT_TRUE(dos::same_cells(pc.screen, linux.screen));
    EXPECT_TRUE(dos::same_cursor(pc.screen, linux.screen));
    EXPECT_TRUE(dos::same_trace(pc.trace, *linux.trace));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramOnSeaBios, ::testing::ValuesIn(cases_on_seabios()),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// The codes in the 80-bit format, written by the DOS build on the PC's x87.
class ExtendedArithmeticOnSeaBios : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExtendedArithmeticOnSeaBios, WritesTheCodeOfTheExtendedFormat)
{
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): "
                        "the DOS programs on SeaBIOS are not tested";
    PcRun pc = run_on_pc(*qemu, image_of("pxbutil"), dos::keys_of(GetParam()));
    ASSERT_TRUE(pc.finished) << pc.failure;
    EXPECT_EQ(dos::last_code(pc.trace), GetParam().code) << "-1: no write to ports 0x2C0 and 0x2C1";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedArithmeticOnSeaBios, ::testing::ValuesIn(dos::CODE_CASES),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pxb::seabios
