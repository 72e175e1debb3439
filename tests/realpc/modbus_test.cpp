// SPDX-License-Identifier: MIT
// pxbmodbusd on the real card in the guest, as its unit runs it on each of
// the two real-card paths: a user of its own holding CAP_SYS_RAWIO (here the
// file-capability copy run by "user"), which it gives up once the card's
// ports are held; and, with the kit's driver loaded, the driver's device
// node, open to the group pxb7342, with no capability at all. And on both,
// started by root (an init script, a root shell): it opens the card as root,
// then becomes the system user pxb7342 with nothing of root left. mbpoll,
// in the guest, is the client; QEMU's trace of the port writes is the
// oracle.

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
        "grep -E '^(Uid|Gid|Groups|CapEff|CapPrm|CapBnd|NoNewPrivs):' /proc/$server/status | tr -d '\\t '",
        "kill $server; wait $server; echo \"status $?\"",
        "cat /tmp/modbus.log >&2",
    };
}

// Runs the script as who ("user" or "root") on card (PXB7342_CARD) and
// checks what the client, the server and the card's ports show: ids are
// lines of /proc/PID/status of the server as it serves ("Uid:1000...",
// tabs and spaces taken out).
void serve_the_card(Guest& pc, const std::string& who, const std::string& program, const std::string& card,
                    const std::string& label, const std::vector<std::string>& ids)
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
    GuestRun run = pc.run_as(who, {"PXB7342_CARD=" + card}, "/bin/sh /tmp/modbus.sh");
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty()) << testing::PrintToString(run.err);
    EXPECT_EQ(run.out.front(), "[0]: 0x5AA5") << testing::PrintToString(run.out);
    EXPECT_EQ(run.out.back(), "status 0") << testing::PrintToString(run.err);
    for (const std::string& line : ids)
        EXPECT_NE(std::find(run.out.begin(), run.out.end(), line), run.out.end())
            << line << " not in " << testing::PrintToString(run.out);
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

// The ids of "user" (uid and gid 1000) with no capability, nothing run from
// the server gaining any.
const std::vector<std::string> AS_USER = {
    "Uid:1000100010001000",    "Gid:1000100010001000", "CapPrm:0000000000000000",
    "CapEff:0000000000000000", "NoNewPrivs:1",
};
// Started by root: the system user pxb7342 (uid 999, group nogroup), no
// supplementary group, no capability, none to be had either.
const std::vector<std::string> AS_SERVICE_USER = {
    "Uid:999999999999",        "Gid:65534655346553465534", "Groups:",      "CapPrm:0000000000000000",
    "CapEff:0000000000000000", "CapBnd:0000000000000000",  "NoNewPrivs:1",
};

TEST_F(FixedInputs, PxbmodbusdServesTheRealCardWithoutAnyCapabilityLeft)
{
    Guest& pc = pxb::realpc::shared_guest(GuestInputs::fixed_word);
    serve_the_card(pc, "user", "/opt/pxb/cap/pxbmodbusd", "hw", "hw:0x2C0", AS_USER);
}

TEST_F(FixedInputs, PxbmodbusdStartedByRootServesTheRealCardAsItsUser)
{
    Guest& pc = pxb::realpc::shared_guest(GuestInputs::fixed_word);
    serve_the_card(pc, "root", "/opt/pxb/bin/pxbmodbusd", "hw", "hw:0x2C0", AS_SERVICE_USER);
}

TEST_F(DriverModbus, PxbmodbusdServesTheDriversCardThroughItsNode)
{
    Guest& pc = pxb::realpc::driver_guest();
    pxb::realpc::unload_driver(pc);
    ASSERT_EQ(pxb::realpc::load_driver(pc, "io=0x2c0").status, 0);
    serve_the_card(pc, "user", "/opt/pxb/bin/pxbmodbusd", "dev", "dev:0", AS_USER);
}

TEST_F(DriverModbus, PxbmodbusdStartedByRootServesTheDriversCardAsItsUser)
{
    Guest& pc = pxb::realpc::driver_guest();
    pxb::realpc::unload_driver(pc);
    ASSERT_EQ(pxb::realpc::load_driver(pc, "io=0x2c0").status, 0);
    serve_the_card(pc, "root", "/opt/pxb/bin/pxbmodbusd", "dev", "dev:0", AS_SERVICE_USER);
}

}  // namespace
