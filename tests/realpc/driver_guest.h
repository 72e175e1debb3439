// SPDX-License-Identifier: MIT
// The real-card guest with the pxb7342 driver: the module built for the
// guest's kernel, the IIO core, Debian's gpiod, libiio and udev tools, a
// group "pxb7342" with "user" in it and a user "other" outside it, and udev's
// daemon running with the driver's rule. One boot serves every case.
#pragma once

#include "guest.h"

#include <optional>
#include <string>
#include <vector>

namespace pxb::realpc {

// Why the driver's guest cannot run here, or nothing.
std::optional<std::string> driver_guest_missing();

// A case that needs the driver's guest: skipped, with the reason, where it
// cannot run.
class WithTheDriver : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto missing = driver_guest_missing())
            GTEST_SKIP() << *missing;
    }
};

// Booted at the first call, input ports reading GUEST_INPUT_WORD, a card
// position with changing inputs at CHANGING_CARD_BASE, no module loaded.
Guest& driver_guest();

// Runs a shell line as root in the guest; its exit status and output.
GuestRun sh(Guest& pc, const std::string& line);

// Loads the driver with these parameters (unloading it first when loaded);
// the insmod run.
GuestRun load_driver(Guest& pc, const std::string& parameters);
void unload_driver(Guest& pc);

// The kernel's log lines since the last call.
std::vector<std::string> kernel_log(Guest& pc);

}  // namespace pxb::realpc
