// SPDX-License-Identifier: MIT
// Which card of the pxb7342 driver holds a base address, from a made-up
// sysfs and /proc/ioports below a folder of the test's own.

#include "dev_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct HolderCase {
    const char* name;
    std::map<int, std::string> sysfs_bases;  // card -> contents of its base attribute
    std::string ioports;
    uint16_t base;
    std::optional<int> holder;
};

std::ostream& operator<<(std::ostream& out, const HolderCase& c)
{
    return out << c.name;
}

const HolderCase HOLDERS[] = {
    {"no_driver", {}, "  02f8-02ff : serial\n", 0x2C0, std::nullopt},
    {"first_card", {{0, "0x2c0\n"}}, "", 0x2C0, 0},
    {"second_card", {{0, "0x2c0\n"}, {1, "0x300\n"}}, "", 0x300, 1},
    {"other_base", {{0, "0x2c0\n"}}, "", 0x300, std::nullopt},
    // hw:ADDR is a multiple of 0x10, the driver's too: they overlap only when equal.
    {"neighbour", {{0, "0x2d0\n"}}, "", 0x2C0, std::nullopt},
    {"ioports_as_root", {}, "0000-0cf7 : PCI Bus 0000:00\n  02c0-02cf : pxb7342-2\n", 0x2C0, 2},
    // What an unprivileged reader sees: no addresses, nothing to go by.
    {"ioports_without_addresses", {}, "  0000-0000 : pxb7342-0\n", 0x2C0, std::nullopt},
    {"ioports_other_driver", {}, "  02c0-02cf : another\n", 0x2C0, std::nullopt},
    {"garbled_attribute", {{0, "zz\n"}}, "", 0x2C0, std::nullopt},
};

class DriverHolder : public testing::TestWithParam<HolderCase> {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("pxb-dev-node-" + std::to_string(::getpid()) + GetParam().name);
        fs::create_directories(root_ / "proc");
        std::ofstream(root_ / "proc/ioports") << GetParam().ioports;
        for (const auto& [card, text] : GetParam().sysfs_bases) {
            fs::path folder = root_ / ("sys/class/misc/pxb7342-" + std::to_string(card));
            fs::create_directories(folder);
            std::ofstream(folder / "base") << text;
        }
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_P(DriverHolder, IsTheCardWhosePortsOverlap)
{
    EXPECT_EQ(driver_card_at(GetParam().base, root_.string()), GetParam().holder);
}

INSTANTIATE_TEST_SUITE_P(Holders, DriverHolder, testing::ValuesIn(HOLDERS),
                         [](const testing::TestParamInfo<HolderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DevNode, IsNamedByTheCardNumber)
{
    EXPECT_EQ(dev_node_path(0), "/dev/pxb7342-0");
    EXPECT_EQ(dev_node_path(3), "/dev/pxb7342-3");
}

}  // namespace
