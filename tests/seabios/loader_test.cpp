// SPDX-License-Identifier: MIT
// The test loader answers its DOS services as DOS does, seen from a .COM of
// its own (services.S) that shows on the screen what it got.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dos_suite.h"
#include "qemu_pc.h"

namespace pxb::seabios {
namespace {

namespace key = dos::key;

std::string services_image()
{
    return std::string(PXB_SEABIOS_IMAGE_DIR) + "/services.img";
}

struct ServiceCase {
    const char* name;
    char last_key;
    int exit_status;
};

void PrintTo(const ServiceCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoaderServices : public ::testing::TestWithParam<ServiceCase> {};

// F3 then a letter: AH=07h gives 00h and F3's scan code 3Dh, then the
// letter; AH=0Bh then finds no key (00h); AH=40h puts the four bytes at the
// top left through the teletype.
TEST_P(LoaderServices, KeysStatusOutputAndEnd)
{
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP()
            << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): loader not tested";
    const ServiceCase& c = GetParam();
    PcRun run = run_on_pc(*qemu, services_image(), {key::F3, key::character(c.last_key)});
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.exit_status, c.exit_status);
    const uint8_t expected[] = {0x00, 0x3D, static_cast<uint8_t>(c.last_key), 0x00};
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(run.screen.cells[2 * column], expected[column]) << "column " << column;
    EXPECT_EQ(run.screen.cursor_row, 0);
    EXPECT_EQ(run.screen.cursor_column, 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderServices,
                         ::testing::Values(ServiceCase{"EndThroughAH4C", 'a', 42},
                                           ServiceCase{"ReturnToThePrefix", 'r', 0}),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LoaderServices, AServiceItLacksEndsTheRunNamingIt)
{
    std::optional<std::string> qemu = find_qemu();
    if (!qemu)
        GTEST_SKIP()
            << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): loader not tested";
    PcRun run = run_on_pc(*qemu, services_image(), {key::F3, key::character('u')});
    EXPECT_FALSE(run.finished);
    EXPECT_THAT(run.failure, ::testing::HasSubstr("AH=09h"));
}

}  // namespace
}  // namespace pxb::seabios
