// SPDX-License-Identifier: MIT
// pxbmodbusd on the real card in the guest, as its unit runs it on each of
// the two real-card paths: a user of its own holding CAP_SYS_RAWIO (here the
// file-capability copy run by "user"), which it gives up once the card's
// ports are held; and, with the kit's driver loaded, the driver's device
// node, open to the group pxb7342, with no capability at all. mbpoll, in the
// guest, is the client; QEMU's trace of the port writes is the oracle.

#include "driver_guest.h"
#include "guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using pxb::realpc::Guest;
using pxb::realpc::GuestInputs;
using pxb::realpc::GuestRun;

using FixedInputs = pxb::realpc::InTheGuest;
using DriverModbus = pxb::realpc::WithTheDriver;

// The script the user runs: the server in the background, two requests, the
// server's ids and capabilities once it serves, then SIGTERM.
std::vector<std::string> script(const std::string& program)
{
    return {
        program + " 2>/tmp/modbus.log & server=$!",
        "i=0; until grep -q listening /tmp/modbus.log || [ $i -ge 100 ]; do sleep 0.1; i=$((i+1)); done",
        "mbpoll -q -m tcp -p 1502 -0 -t 4 -r 0 127.0.0.1 1234 0 0 0 0 4095 0xA55A >/dev/null",
        "mbpoll -q -1 -m tcp -p 1502 -0 -t 3:hex -r 0 127.0.0.1 | grep '^\\[0\\]' | tr -d '\\t'",
        "grep -E '^(Uid|CapEff|CapPrm):' /proc/$server/status | tr -d '\\t'",
        "kill $server; wait $server; echo \"status $?\"",
        "cat /tmp/modbus.log >&2",
    };
}

// Runs the script as "user" on card (PXB7342_CARD) and checks what the
// client, the server and the card's ports show.
void serve_the_card(Guest& pc, const std::string& program, const std::string& card, const std::string& label)
{
    GuestRun has_client = pc.run({}, "/bin/sh -c 'command -v mbpoll'");
    if (has_client.status != 0)
        GTEST_SKIP() << "no mbpoll in the guest (Debian's mbpoll was not installed when it was made)";
    pc.shell("ip link set lo up");
    pc.shell("rm -f /tmp/modbus.sh /tmp/modbus.log");
    for (const std::string& line : script(program)) {
        std::string quoted;
        for (char c : line)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        pc.shell("printf '%s\\n' '" + quoted + "' >> /tmp/modbus.sh");
    }
    pc.writes_since_last_marker();  // the cases before
    GuestRun run = pc.run_as("user", {"PXB7342_CARD=" + card}, "/bin/sh /tmp/modbus.sh");
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> expected_out = {
        "[0]: 0x5AA5", "Uid:1000100010001000", "CapPrm:0000000000000000", "CapEff:0000000000000000",
        "status 0",
    };
    EXPECT_EQ(run.out, expected_out) << testing::PrintToString(run.err);
    // Holding registers 0-6 in one request: a pair per D/A channel, then the
    // output word low byte first.
    const std::vector<std::string> expected_writes = {
        "W 0x2C0 0x04", "W 0x2C1 0xD2", "W 0x2C2 0x00", "W 0x2C3 0x00", "W 0x2C4 0x00",
        "W 0x2C5 0x00", "W 0x2C6 0x00", "W 0x2C7 0x00", "W 0x2C8 0x00", "W 0x2C9 0x00",
        "W 0x2CA 0x0F", "W 0x2CB 0xFF", "W 0x2CD 0x5A", "W 0x2CC 0xA5",
    };
    EXPECT_EQ(pc.writes_since_last_marker(), expected_writes);
    const std::string listening = "listening on 127.0.0.1:1502 for card " + label;
    const bool logged_card = std::any_of(run.err.begin(), run.err.end(), [&](const std::string& line) {
        return line.find(listening) != std::string::npos;
    });
    EXPECT_TRUE(logged_card) << testing::PrintToString(run.err);
}

TEST_F(FixedInputs, PxbmodbusdServesTheRealCardWithoutAnyCapabilityLeft)
{
    Guest& pc = pxb::realpc::shared_guest(GuestInputs::fixed_word);
    serve_the_card(pc, "/opt/pxb/cap/pxbmodbusd", "hw", "hw:0x2C0");
}

TEST_F(DriverModbus, PxbmodbusdServesTheDriversCardThroughItsNode)
{
    Guest& pc = pxb::realpc::driver_guest();
    pxb::realpc::unload_driver(pc);
    ASSERT_EQ(pxb::realpc::load_driver(pc, "io=0x2c0").status, 0);
    serve_the_card(pc, "/opt/pxb/bin/pxbmodbusd", "dev", "dev:0");
}

}  // namespace
