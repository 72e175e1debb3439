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

// A run's output, errors and status, for failure messages.
std::string said(const GuestRun& run);

// Waits (10 s at most) until a shell condition holds.
bool eventually(Guest& pc, const std::string& condition);

// The accesses to the changing card's input port 0 since the last call
// (Guest::changing_card_accesses_before_last_marker), and how many of them
// are reads.
std::vector<std::string> changing_card_accesses(Guest& pc);
long reads_in(const std::vector<std::string>& accesses);

// What the guest's kernel says of a running program (by its name) over one
// second: its context switches (all threads), its CPU time in ticks of
// 10 ms, the system call each of its threads is in ("7,202,": poll and
// futex, sorted), and the reads of the changing card's input port 0 in
// QEMU's trace meanwhile; -1 where the program is not there.
struct IdleSecond {
    long switches = -1;
    long ticks = -1;
    std::string syscalls;
    long port_reads = -1;
};
IdleSecond idle_second(Guest& pc, const std::string& program);

}  // namespace pxb::realpc
