// SPDX-License-Identifier: MIT
// The pxb7342 driver in the guest, used through the standard tools: insmod,
// /proc/ioports, gpiod, libiio (locally and through iiod), the device node
// with dd. QEMU's trace of the port writes is the oracle, and the card's
// input ports read the fixed word GUEST_INPUT_WORD.

#include "driver_guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using pxb::realpc::driver_guest;
using pxb::realpc::Guest;
using pxb::realpc::GUEST_INPUT_WORD;
using pxb::realpc::GuestRun;
using pxb::realpc::kernel_log;
using pxb::realpc::load_driver;
using pxb::realpc::sh;
using pxb::realpc::unload_driver;
using Writes = std::vector<std::string>;

using DriverLoading = pxb::realpc::WithTheDriver;

bool any_line_has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::vector<std::string> driver_ioports(Guest& pc)
{
    return sh(pc, "grep pxb7342 /proc/ioports").out;
}

struct RefusedLoad {
    const char* name;
    const char* parameters;
    const char* insmod_says;  // busybox's words for the error
    const char* log_says;     // in the kernel's log
};

const RefusedLoad REFUSED_LOADS[] = {
    {"not_a_multiple_of_0x10", "io=0x2c8", "Invalid argument", "io=0x2c8 (card 0): SW1 sets a multiple of 0x10"},
    {"below_0x200", "io=0x1f0", "Invalid argument", "io=0x1f0 (card 0): SW1 sets"},
    {"above_0x3f0", "io=0x400", "Invalid argument", "io=0x400 (card 0): SW1 sets"},
    {"bad_second_card", "io=0x2c0,0x3f8", "Invalid argument", "io=0x3f8 (card 1): SW1 sets"},
    {"five_cards", "io=0x200,0x210,0x220,0x230,0x240", "Invalid argument", "io"},
    // ttyS0 holds 0x3F8-0x3FF and ttyS1 0x2F8-0x2FF.
    {"busy_range", "io=0x3f0", "Device or resource busy", "I/O ports 0x3f0-0x3ff are in use"},
    {"busy_second_card", "io=0x2c0,0x2f0", "Device or resource busy", "I/O ports 0x2f0-0x2ff are in use"},
    {"same_card_twice", "io=0x2c0,0x2c0", "Device or resource busy", "I/O ports 0x2c0-0x2cf are in use"},
};

TEST_F(DriverLoading, RefusesABadOrBusyBaseAndWritesNothing)
{
    Guest& pc = driver_guest();
    for (const RefusedLoad& c : REFUSED_LOADS) {
        SCOPED_TRACE(c.name);
        kernel_log(pc);
        pc.writes_since_last_marker();
        GuestRun load = load_driver(pc, c.parameters);
        EXPECT_NE(load.status, 0);
        EXPECT_TRUE(any_line_has(load.err, c.insmod_says)) << testing::PrintToString(load.err);
        std::vector<std::string> log = kernel_log(pc);
        EXPECT_TRUE(any_line_has(log, c.log_says)) << testing::PrintToString(log);
        EXPECT_EQ(pc.writes_since_last_marker(), Writes{});
        // Nothing is left claimed, and the serial ports keep theirs.
        EXPECT_EQ(driver_ioports(pc), std::vector<std::string>{});
        EXPECT_TRUE(any_line_has(sh(pc, "cat /proc/ioports").out, "serial")) << "a failed load dropped a claim";
    }
}

TEST_F(DriverLoading, TwoCardsLoadAndUnloadWithoutAPortWrite)
{
    Guest& pc = driver_guest();
    pc.writes_since_last_marker();
    GuestRun load = load_driver(pc, "io=0x2c0,0x300");
    ASSERT_EQ(load.status, 0) << testing::PrintToString(load.err);
    EXPECT_EQ(driver_ioports(pc), (std::vector<std::string>{"  02c0-02cf : pxb7342-0", "  0300-030f : pxb7342-1"}));
    EXPECT_EQ(sh(pc, "cat /sys/class/misc/pxb7342-0/base /sys/class/misc/pxb7342-1/base").out,
              (std::vector<std::string>{"0x2c0", "0x300"}));
    EXPECT_EQ(pc.writes_since_last_marker(), Writes{}) << "loading wrote to a card";
    unload_driver(pc);
    EXPECT_EQ(pc.writes_since_last_marker(), Writes{}) << "unloading wrote to a card";
    EXPECT_EQ(driver_ioports(pc), std::vector<std::string>{});
}

}  // namespace
