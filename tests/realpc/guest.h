// SPDX-License-Identifier: MIT
// A Linux guest under QEMU in which the kit's programs use real I/O ports.
//
// The guest's first serial line is the terminal: QEMU's standard input and
// output are the pseudo-terminal of an e2e::Terminal, so the programs draw
// into libvterm exactly as on the host. The second serial line carries the
// kernel's console and the commands of the test to the guest's /init, which
// answers with lines starting with "@@". QEMU traces every port write; the
// writes to 0x2B0-0x2CF are kept, 0x2B0 (decoded by nothing) being the
// marker the guest writes between cases. The writes to 0x2F0-0x2F7 and
// 0x300-0x30F are kept too: a range that a serial port holds, and a second card.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace pxb::realpc {

// The input word the guest's card reads: 0x2CF gives its low byte and 0x2CE
// its high byte through
// QEMU's isa-debugcon read-back.
inline constexpr uint16_t GUEST_INPUT_WORD = 0x5AA5;

// What the card's input ports read in the guest: GUEST_INPUT_WORD, or 0xFF
// like every other card port (no device there, as with no card fitted).
enum class GuestInputs { fixed_word, none };

// A card position whose inputs the guest can change: at CHANGING_CARD_BASE,
// input port 0 (base + 15) is the scratch register of a 16550 UART, which
// reads back the byte last written to it (through /dev/port in the guest);
// input port 1 (base + 14) is the UART's modem status, 0xB0.
inline constexpr uint16_t CHANGING_CARD_BASE = 0x320;

// Why the guest cannot run here, or nothing.
std::optional<std::string> guest_missing();

// A case that needs the guest: skipped, with the reason, where it cannot run.
class InTheGuest : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto missing = guest_missing())
            GTEST_SKIP() << *missing;
    }
};

// What /init says when a program has ended.
struct GuestExit {
    int status = -1;
    std::vector<std::string> err;  // standard error, line by line
    std::string modes;             // stty -g of the terminal after it
};

// A program run apart from the terminal, to its end.
struct GuestRun {
    int status = -1;
    std::vector<std::string> out;  // standard output, line by line
    std::vector<std::string> err;
};

class Guest {
public:
    // Boots the guest (KVM if it starts the kernel, else TCG) from the given
    // initramfs with memory_mb of memory; throws std::runtime_error with the
    // console's last lines when it does not come up.
    // changing_inputs: also the card position at CHANGING_CARD_BASE, whose
    // input port 0 QEMU traces as it is read and written.
    explicit Guest(GuestInputs inputs = GuestInputs::fixed_word, std::string initrd = PXB_GUEST_INITRD,
                   int memory_mb = 256, bool changing_inputs = false);
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    e2e::Terminal& terminal() { return *term_; }
    const std::string& accelerator() const { return accel_; }
    // stty -g of the terminal when the guest came up.
    const std::string& initial_modes() const { return initial_modes_; }

    // Runs PROGRAM (a path in the guest) on the terminal as root or "user",
    // with the given extra environment (VAR=VALUE); returns its id.
    int start(const std::string& who, const std::vector<std::string>& env, const std::string& program);
    // The "Name: value" lines of /proc/PID/status for ids and capabilities.
    std::map<std::string, std::string> status(int id);
    GuestExit finish(int id);
    // Runs PROGRAM ARGS as root with standard input from /dev/null and the
    // given extra environment, and waits for its end.
    GuestRun run(const std::vector<std::string>& env, const std::string& program);
    // The same as root or "user" (uid and gid 1000), in the user's home.
    GuestRun run_as(const std::string& who, const std::vector<std::string>& env, const std::string& program);
    // Any shell line for /init, e.g. chown; waits for it to be done.
    void shell(const std::string& line);

    // Puts a marker in the trace and returns the card-port writes since the
    // previous marker, as "W 0x2C0 0x0F".
    std::vector<std::string> writes_since_last_marker();
    // The writes between the last two markers to every port where a card
    // could be set (0x200-0x3FF), but the serial lines that carry the
    // terminal and the control line.
    std::vector<std::string> card_range_writes_before_last_marker();
    // With changing_inputs: the reads and writes of input port 0 at
    // CHANGING_CARD_BASE + 15 between the last two markers, as
    // "R 0x32F 0x05", "W 0x32F 0x05".
    std::vector<std::string> changing_card_accesses_before_last_marker();

private:
    void boot(const std::string& accel, GuestInputs inputs);
    void stop();
    void send(const std::string& line);
    // What /init answers for run ID N.
    GuestRun ran(const std::string& n);
    // Control lines up to and including the first starting with `last`.
    std::vector<std::string> answer_until(const std::string& last, int timeout_ms = 30'000);
    void read_trace(const std::string& fifo);
    void take_trace_line(std::string_view line);

    std::string accel_;
    std::string initrd_;
    int memory_mb_ = 256;
    bool changing_inputs_ = false;
    std::string dir_;
    std::unique_ptr<e2e::Terminal> term_;
    int listener_ = -1;
    int control_ = -1;
    std::string pending_;       // control bytes not yet a whole line
    std::string console_tail_;  // for failure messages
    std::string initial_modes_;
    int next_id_ = 1;
    int next_marker_ = 1;

    std::thread trace_reader_;
    std::mutex trace_mutex_;
    std::condition_variable trace_changed_;
    std::vector<std::string> trace_writes_;              // since the last marker
    std::vector<std::vector<std::string>> trace_cases_;  // [n]: the writes before marker n
    std::vector<std::string> range_writes_;              // the same over 0x200-0x3FF
    std::vector<std::vector<std::string>> range_cases_;
    std::vector<std::string> changing_accesses_;  // the same at CHANGING_CARD_BASE, reads too
    std::vector<std::vector<std::string>> changing_cases_;
    bool trace_ended_ = false;
};

// One guest of each kind serves every case of the test process: booted at
// the first call.
Guest& shared_guest(GuestInputs inputs);

}  // namespace pxb::realpc
