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
#include "qemu_pc.h"

namespace pxb::seabios {
namespace {

using dos::repeated;
using dos::operator+;
using Keys = std::vector<uint16_t>;
namespace key = dos::key;

struct ProgramCase {
    const char* name;
    const char* program;
    Keys keys;
    int exit_status;
};

const Keys ENTER_FUNCTION_TESTING = {key::F3};
const Keys TO_DA_PANEL = {key::TAB};
const Keys QUIT_FROM_TESTING = {key::ESC, key::ESC};

const ProgramCase CASES[] = {
    {"PxbcalSpaces", "pxbcal", repeated(key::SPACE, 5), 0},
    {"PxbcalAnyKeys", "pxbcal", {key::F3, key::ESC, key::ENTER, key::TAB, key::character('a')}, 0},
    {"DademoToTheEnd", "dademo", {key::ENTER, key::F3, key::SPACE}, 0},
    {"DademoEscAtStep2", "dademo", {key::SPACE, key::ESC}, 1},
    {"DademoEscAtTheLastWait", "dademo", {key::SPACE, key::SPACE, key::ESC}, 0},
    {"DodemoToTheEnd", "dodemo", {key::SPACE, key::TAB, key::ENTER}, 0},
    {"DodemoEscAtStep1", "dodemo", {key::ESC}, 1},
    {"DidemoSpace", "didemo", {key::SPACE}, 0},
    {"DidemoEsc", "didemo", {key::ESC}, 0},
    {"PxbutilOtherKeysAtTheMenu", "pxbutil", {key::F1, key::ENTER, key::character('x'), key::ESC}, 0},
    {"PxbutilOutputBits", "pxbutil",
     ENTER_FUNCTION_TESTING + Keys{key::SPACE, key::DOWN, key::PGUP, key::DOWN, key::DOWN, key::PGDN,
                                   key::END, key::SPACE, key::HOME, key::UP, key::SPACE} +
         QUIT_FROM_TESTING,
     0},
    // The D/A codes come from 80-bit x87 arithmetic, which QEMU has exactly.
    {"PxbutilVoltages", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL +
         Keys{key::PGUP, key::PGUP, key::INS, key::DOWN, key::PGUP, key::DEL, key::DOWN, key::PGDN,
              key::UP, key::INS, key::LEFT} +
         QUIT_FROM_TESTING,
     0},
    {"PxbutilTwoVisits", "pxbutil",
     ENTER_FUNCTION_TESTING + Keys{key::SPACE, key::RIGHT, key::PGUP, key::ESC} + ENTER_FUNCTION_TESTING +
         Keys{key::TAB, key::INS} + QUIT_FROM_TESTING,
     0},
    {"PxbutilDownToZeroAndUpToFull", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL + repeated(key::PGDN, 3) + repeated(key::DEL, 2) +
         repeated(key::PGUP, 60) + repeated(key::INS, 3) + QUIT_FROM_TESTING,
     0},
};

void PrintTo(const ProgramCase& c, std::ostream* out)
{
    *out << c.name << " (" << c.keys.size() << " keys)";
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

INSTANTIATE_TEST_SUITE_P(Cases, ProgramOnSeaBios, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// The codes that the utility's single-precision voltages give in the 80-bit
// format, written by the DOS build on the PC's x87: channel 1's ports 0x2C0
// (high byte) and 0x2C1 (low byte).
struct CodeCase {
    const char* name;
    Keys steps;
    uint16_t code;
};

void PrintTo(const CodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExtendedArithmeticOnSeaBios : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExtendedArithmeticOnSeaBios, WritesTheCodeOfTheExtendedFormat)
{
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP() << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): "
                        "the DOS programs on SeaBIOS are not tested";
    PcRun pc = run_on_pc(*qemu, image_of("pxbutil"),
                         ENTER_FUNCTION_TESTING + TO_DA_PANEL + GetParam().steps + QUIT_FROM_TESTING);
    ASSERT_TRUE(pc.finished) << pc.failure;
    std::vector<uint8_t> high = dos::writes_to(pc.trace, 0x2C0);
    std::vector<uint8_t> low = dos::writes_to(pc.trace, 0x2C1);
    ASSERT_FALSE(high.empty());
    ASSERT_FALSE(low.empty());
    EXPECT_EQ(high.back() << 8 | low.back(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtendedArithmeticOnSeaBios,
                         ::testing::Values(CodeCase{"FiftyPgUp", repeated(key::PGUP, 50), 4094},
                                           CodeCase{"FiftyOnePgUp", repeated(key::PGUP, 51), 4095},
                                           CodeCase{"HundredIns", repeated(key::INS, 100), 818}),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pxb::seabios
