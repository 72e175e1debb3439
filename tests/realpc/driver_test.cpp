// SPDX-License-Identifier: MIT
// The pxb7342 driver in the guest, used through the standard tools: insmod,
// /proc/ioports, gpiod, libiio (locally and through iiod), the device node
// with dd. QEMU's trace of the port writes is the oracle, and the card's
// input ports read the fixed word GUEST_INPUT_WORD.

#include "driver_guest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using pxb::realpc::changing_card_accesses;
using pxb::realpc::driver_guest;
using pxb::realpc::eventually;
using pxb::realpc::Guest;
using pxb::realpc::GUEST_INPUT_WORD;
using pxb::realpc::GuestRun;
using pxb::realpc::kernel_log;
using pxb::realpc::load_driver;
using pxb::realpc::reads_in;
using pxb::realpc::said;
using pxb::realpc::sh;
using pxb::realpc::unload_driver;
using Writes = std::vector<std::string>;

using DriverLoading = pxb::realpc::WithTheDriver;

// The writes since the last call to every port where a card could be set
// (0x200-0x3F7, but the control line's serial port).
Writes card_writes(Guest& pc)
{
    // Called for its effect on the marker that the next call reads up to, so the two must stay in
    // this order. Tests also call card_writes and drop the result, to discard writes made before
    // the step they check.
    pc.writes_since_last_marker();
    return pc.card_range_writes_before_last_marker();
}

bool any_line_has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::vector<std::string> driver_ioports(Guest& pc)
{
    // Empty when the driver holds no ports: grep then prints nothing, and its status is not looked
    // at.
    return sh(pc, "grep pxb7342 /proc/ioports").out;
}

// One load that must fail, checked from both sides: what insmod prints and what the driver or
// kernel logs.
struct RefusedLoad {
    const char* name;
    const char* parameters;
    const char* insmod_says;  // busybox's words for the error
    const char* log_says;     // in the kernel's log
};

const RefusedLoad REFUSED_LOADS[] = {
    {"not_a_multiple_of_0x10", "io=0x2c8", "Invalid argument",
     "io=0x2c8 (card 0): SW1 sets a multiple of 0x10"},
    {"below_0x200", "io=0x1f0", "Invalid argument", "io=0x1f0 (card 0): SW1 sets"},
    {"above_0x3f0", "io=0x400", "Invalid argument", "io=0x400 (card 0): SW1 sets"},
    {"bad_second_card", "io=0x2c0,0x3f8", "Invalid argument", "io=0x3f8 (card 1): SW1 sets"},
    {"five_cards", "io=0x200,0x210,0x220,0x230,0x240", "Invalid argument", "io"},
    // ttyS0 holds 0x3F8-0x3FF and ttyS1 0x2F8-0x2FF.
    {"busy_range", "io=0x3f0", "Device or resource busy", "I/O ports 0x3f0-0x3ff are in use"},
    {"busy_second_card", "io=0x2c0,0x2f0", "Device or resource busy", "I/O ports 0x2f0-0x2ff are in use"},
    {"same_card_twice", "io=0x2c0,0x2c0", "Device or resource busy", "I/O ports 0x2c0-0x2cf are in use"},
    {"bad_start", "start=warm", "Invalid argument", "start=warm (card 0): zero or keep"},
    {"start_of_a_card_not_given", "io=0x2c0 start=zero,keep", "Invalid argument",
     "at most one value per card"},
    {"two_ranges_of_six", "jumpers=uni:bi", "Invalid argument", "jumpers=uni:bi (card 0)"},
    {"seven_ranges", "jumpers=uni:uni:uni:uni:uni:uni:uni", "Invalid argument", "jumpers=uni:uni"},
    {"bad_range", "io=0x2c0,0x300 jumpers=uni,volts", "Invalid argument", "jumpers=volts (card 1)"},
    {"poll_period_too_short", "poll_us=10", "Invalid argument", "poll_us=10: 0 (no sampling) or 50"},
};

TEST_F(DriverLoading, RefusesABadOrBusyBaseAndWritesNothing)
{
    Guest& pc = driver_guest();
    for (const RefusedLoad& c : REFUSED_LOADS) {
        SCOPED_TRACE(c.name);
        // Log and trace are emptied before the load, so that a message or write of the previous
        // case cannot satisfy or fail this one.
        kernel_log(pc);
        card_writes(pc);
        GuestRun load = load_driver(pc, c.parameters);
        EXPECT_NE(load.status, 0);
        EXPECT_TRUE(any_line_has(load.err, c.insmod_says)) << testing::PrintToString(load.err);
        // Kept in a variable because reading the log clears it, and the text is needed again for
        // the failure message.
        std::vector<std::string> log = kernel_log(pc);
        EXPECT_TRUE(any_line_has(log, c.log_says)) << testing::PrintToString(log);
        // The trace covers the whole range where a card could be set, so a write to a refused base
        // would show here as well.
        EXPECT_EQ(card_writes(pc), Writes{});
        // Nothing is left claimed, and the serial ports keep theirs.
        EXPECT_EQ(driver_ioports(pc), std::vector<std::string>{});
        EXPECT_TRUE(any_line_has(sh(pc, "cat /proc/ioports").out, "serial"))
            << "a failed load dropped a claim";
    }
}

// What loading writes to a card at base by default: every D/A code 0 (high
// byte, then low) and both output ports 0, each port once, in order.
Writes start_state(unsigned base)
{
    Writes writes;
    for (unsigned port = base; port < base + 14; ++port) {
        char text[32];
        std::snprintf(text, sizeof text, "W 0x%03X 0x00", port);
        writes.emplace_back(text);
    }
    return writes;
}

TEST_F(DriverLoading, TwoCardsLoadWritingTheirStartStateOnceAndUnloadWithoutAPortWrite)
{
    Guest& pc = driver_guest();
    card_writes(pc);
    GuestRun load = load_driver(pc, "io=0x2c0,0x300");
    ASSERT_EQ(load.status, 0) << testing::PrintToString(load.err);
    EXPECT_EQ(driver_ioports(pc),
              (std::vector<std::string>{"  02c0-02cf : pxb7342-0", "  0300-030f : pxb7342-1"}));
    EXPECT_EQ(sh(pc, "cat /sys/class/misc/pxb7342-0/base /sys/class/misc/pxb7342-1/base").out,
              (std::vector<std::string>{"0x2c0", "0x300"}));
    Writes both = start_state(0x2C0);
    for (const std::string& write : start_state(0x300))
        both.push_back(write);
    EXPECT_EQ(card_writes(pc), both) << "loading did not write the start state once";
    unload_driver(pc);
    EXPECT_EQ(card_writes(pc), Writes{}) << "unloading wrote to a card";
    EXPECT_EQ(driver_ioports(pc), std::vector<std::string>{});
    // Kept as it is, a card gets no write at all.
    ASSERT_EQ(load_driver(pc, "io=0x2c0,0x300 start=keep,zero").status, 0);
    EXPECT_EQ(card_writes(pc), start_state(0x300));
    unload_driver(pc);
}

}  // namespace

namespace {

using pxb::realpc::GUEST_INPUT_WORD;

// The driver loaded for two cards at 0x2C0 and 0x300, fresh for each test:
// every output word and D/A code starts at 0 in the driver.
class TwoCards : public pxb::realpc::WithTheDriver {
protected:
    // Reloads the driver for each test, as the guest is shared and the driver keeps the words and
    // codes written to it while loaded.
    void SetUp() override
    {
        WithTheDriver::SetUp();
        // The skip in the base class leaves that SetUp alone; without this check the code would go
        // on and boot a guest that cannot run here.
        if (IsSkipped())
            return;
        GuestRun load = load_driver(pc(), "io=0x2c0,0x300");
        ASSERT_EQ(load.status, 0) << testing::PrintToString(load.err);
        card_writes(pc());
    }
    // A function and not a member, so that the guest is not booted before SetUp has decided
    // whether to skip.
    static Guest& pc() { return driver_guest(); }
    // The gpiochip device of card N, e.g. /dev/gpiochip1.
    static std::string chip_of_card(int card)
    {
        // The kernel numbers the gpiochips, so the number is looked up by the card's label.
        // gpiodetect prints the chip name first, then the label in brackets; cut keeps the name.
        GuestRun found =
            sh(pc(), "gpiodetect | grep '\\[pxb7342-" + std::to_string(card) + "\\]' | cut -d' ' -f1");
        // Exactly one chip may carry the label. With none the result is an empty string, so that
        // out[0] is not read from an empty list.
        EXPECT_EQ(found.out.size(), 1u) << testing::PrintToString(found.out);
        return found.out.empty() ? std::string() : "/dev/" + found.out[0];
    }
};

using DriverGpio = TwoCards;

TEST_F(DriverGpio, EachCardIsAChipOf32NamedLines)
{
    std::vector<std::string> chips = sh(pc(), "gpiodetect").out;
    for (int card : {0, 1}) {
        std::string label = "pxb7342-" + std::to_string(card);
        EXPECT_TRUE(any_line_has(chips, "[" + label + "] (32 lines)")) << testing::PrintToString(chips);
        std::vector<std::string> info = sh(pc(), "gpioinfo " + label).out;
        // A heading and 32 lines. The size is asserted because the loop below indexes up to
        // info[32].
        ASSERT_EQ(info.size(), 33u) << testing::PrintToString(info);
        for (int line = 0; line < 32; ++line) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "line %3d: \"%s-%s%d\" unused %s", line, label.c_str(),
                          line < 16 ? "DI" : "DO", line % 16, line < 16 ? "input" : "output");
            EXPECT_NE(info[line + 1].find(expected), std::string::npos) << info[line + 1];
        }
    }
    // Names are unique across the cards: each finds its own chip.
    EXPECT_EQ(sh(pc(), "gpiofind pxb7342-1-DO3").out,
              std::vector<std::string>{chip_of_card(1).substr(5) + " 19"});
}

TEST_F(DriverGpio, InputsReadTheCardsWordAndWriteNothing)
{
    GuestRun get = sh(pc(), "gpioget pxb7342-0 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    std::string expected;
    // gpioget prints the values in the order asked, here bit 0 first: a low byte of 0xA5 starts
    // the line with 1 0 1 0 0 1 0 1.
    for (int bit = 0; bit < 16; ++bit)
        expected += std::string(bit ? " " : "") + ((GUEST_INPUT_WORD >> bit & 1) ? "1" : "0");
    EXPECT_EQ(get.out, std::vector<std::string>{expected});
    EXPECT_EQ(card_writes(pc()), Writes{});
}

struct GpioSet {
    const char* name;
    const char* command;  // {0}: card 0's gpiochip
    int status;
    Writes writes;
};

// In turn on one load, so each word builds on the one before.
const GpioSet GPIO_SETS[] = {
    // gpioset (libgpiod 1.6) asks for the lines with their values, and the
    // kernel sets each line as it grants it: a port write per line.
    {"gpioset_line_by_line",
     "gpioset pxb7342-0 16=1 18=1 24=1 31=1",
     0,
     {"W 0x2CD 0x01", "W 0x2CD 0x05", "W 0x2CC 0x01", "W 0x2CC 0x81"}},
    // Lines set together: each port once, the other lines as they were.
    {"set_together", "gpio_set_together {0} 16=0 17=1 24=0 25=1", 0, {"W 0x2CD 0x06", "W 0x2CC 0x82"}},
    {"set_together_one_port", "gpio_set_together {0} 20=1 21=1 22=1", 0, {"W 0x2CD 0x76"}},
    {"one_line_keeps_the_word", "gpioset pxb7342-0 30=1", 0, {"W 0x2CC 0xC2"}},
    {"input_line_refused", "gpioset pxb7342-0 3=1", 1, {}},
    {"second_card_apart", "gpioset pxb7342-1 16=1 23=1", 0, {"W 0x30D 0x01", "W 0x30D 0x81"}},
};

TEST_F(DriverGpio, OutputsWriteTheWordWithTheOtherLinesKept)
{
    std::string chip = chip_of_card(0);
    for (const GpioSet& c : GPIO_SETS) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        if (auto at = command.find("{0}"); at != std::string::npos)
            command.replace(at, 3, chip);
        GuestRun set = sh(pc(), command);
        EXPECT_EQ(set.status, c.status) << testing::PrintToString(set.err);
        EXPECT_EQ(card_writes(pc()), c.writes);
    }
    // The output lines read back the word as set (0xC276), as-is: gpioget
    // asks for inputs, and an output line stays an output.
    EXPECT_EQ(sh(pc(), "gpioget pxb7342-0 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31").out,
              std::vector<std::string>{"0 1 1 0 1 1 1 0 0 1 0 0 0 0 1 1"});
    EXPECT_EQ(card_writes(pc()), Writes{});
}

using DriverIio = TwoCards;

TEST_F(DriverIio, SixChannelsWithTheScaleOf5Volts)
{
    GuestRun info = sh(pc(), "iio_info");
    ASSERT_EQ(info.status, 0) << testing::PrintToString(info.err);
    EXPECT_TRUE(any_line_has(info.out, "pxb7342-0")) << testing::PrintToString(info.out);
    GuestRun channels = sh(pc(), "iio_attr -c pxb7342-0");
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_TRUE(any_line_has(channels.out, "'voltage" + std::to_string(channel) + "' (output)"))
            << testing::PrintToString(channels.out);
    EXPECT_FALSE(any_line_has(channels.out, "'voltage6'"));
    // 5000 mV / 4095 per code, from 0 V at code 0
    EXPECT_EQ(
        sh(pc(), "cd /sys/bus/iio/devices/iio:device0 && cat out_voltage0_scale out_voltage5_offset").out,
        (std::vector<std::string>{"1.221001221", "0"}));
}

struct JumperCase {
    const char* channel;  // IIO's name for it
    const char* scale;    // mV or mA per code
    const char* offset;   // codes added before the scale
};

// Each channel as its jumper sets it: the IIO type, scale and offset that
// give volts or milliamperes (iio_attr and libiio's clients: (raw + offset) x scale).
TEST_F(DriverIio, EachChannelHasTheRangeOfItsJumper)
{
    ASSERT_EQ(load_driver(pc(), "io=0x2c0,0x300 jumpers=uni:bi:current:uni:bi:uni,current").status, 0);
    card_writes(pc());
    const JumperCase card0[] = {{"voltage0", "1.221001221", "0"},     {"voltage1", "2.441406250", "-2048"},
                                {"current2", "0.004884004", "0"},     {"voltage3", "1.221001221", "0"},
                                {"voltage4", "2.441406250", "-2048"}, {"voltage5", "1.221001221", "0"}};
    for (const JumperCase& c : card0) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(sh(pc(), std::string("iio_attr -c pxb7342-0 ") + c.channel + " scale").out,
                  std::vector<std::string>{c.scale});
        EXPECT_EQ(sh(pc(), std::string("iio_attr -c pxb7342-0 ") + c.channel + " offset").out,
                  std::vector<std::string>{c.offset});
    }
    // One name for all six channels of the second card.
    GuestRun channels = sh(pc(), "iio_attr -c pxb7342-1");
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_TRUE(any_line_has(channels.out, "'current" + std::to_string(channel) + "' (output)"))
            << testing::PrintToString(channels.out);
    EXPECT_FALSE(any_line_has(channels.out, "'voltage")) << testing::PrintToString(channels.out);
    EXPECT_EQ(card_writes(pc()), Writes{});
    // A current channel takes its code as a voltage channel does.
    EXPECT_EQ(sh(pc(), "iio_attr -c pxb7342-0 current2 raw 4095").status, 0);
    EXPECT_EQ(card_writes(pc()), (Writes{"W 0x2C4 0x0F", "W 0x2C5 0xFF"}));
}

// One attempt to set a D/A code, through libiio's tool or straight through sysfs.
struct DaWrite {
    const char* name;
    const char* command;  // {dev}: card 0's IIO folder in sysfs
    // Just success or failure, since the commands need not share one failure status.
    bool accepted;
    Writes writes;
};

// Channel n has its high byte at base + 2n and its low byte one port above. 1000 is 0x03E8, so
// channel 1 gets 0x03 at 0x2C2 and 0xE8 at 0x2C3; 258 is 0x0102, whose two bytes differ, so a swap
// would show. 4095 is the highest code taken; 4096, -1 and 1.5 must fail without a write. The
// sysfs files follow the group: the same echo works for user and fails for other.
const DaWrite DA_WRITES[] = {
    {"iio_attr_0", "iio_attr -c pxb7342-0 voltage0 raw 0", true, {"W 0x2C0 0x00", "W 0x2C1 0x00"}},
    {"iio_attr_2048", "iio_attr -c pxb7342-0 voltage0 raw 2048", true, {"W 0x2C0 0x08", "W 0x2C1 0x00"}},
    {"iio_attr_4095", "iio_attr -c pxb7342-0 voltage5 raw 4095", true, {"W 0x2CA 0x0F", "W 0x2CB 0xFF"}},
    {"iio_attr_4096", "iio_attr -c pxb7342-0 voltage5 raw 4096", false, {}},
    {"sysfs_minus_1", "echo -1 > {dev}/out_voltage3_raw", false, {}},
    {"sysfs_fraction", "echo 1.5 > {dev}/out_voltage3_raw", false, {}},
    {"sysfs_user_in_the_group",
     "su -s /bin/sh user -c 'echo 1000 > {dev}/out_voltage1_raw'",
     true,
     {"W 0x2C2 0x03", "W 0x2C3 0xE8"}},
    {"sysfs_user_outside_the_group",
     "su -s /bin/sh other -c 'echo 1000 > {dev}/out_voltage1_raw'",
     false,
     {}},
    {"second_card", "iio_attr -c pxb7342-1 voltage2 raw 258", true, {"W 0x304 0x01", "W 0x305 0x02"}},
};

TEST_F(DriverIio, ACodeInRangeIsWrittenHighByteFirstAndNothingElse)
{
    // The device folder's number is the kernel's choice, so the folder is found by the name in it.
    // The pattern is anchored at both ends to match card 0 alone, and at(0) throws when nothing is
    // found, rather than let the commands run with an empty path.
    std::string dev = sh(pc(), "grep -l '^pxb7342-0$' /sys/bus/iio/devices/*/name | xargs dirname").out.at(0);
    for (const DaWrite& c : DA_WRITES) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        if (auto at = command.find("{dev}"); at != std::string::npos)
            command.replace(at, 5, dev);
        GuestRun write = sh(pc(), command);
        EXPECT_EQ(write.status == 0, c.accepted)
            << testing::PrintToString(write.out) << testing::PrintToString(write.err);
        // Refused cases expect no write at all. They must not change the stored code either: after
        // 4096 is refused, channel 5 still reads 4095 below.
        EXPECT_EQ(card_writes(pc()), c.writes);
    }
    // The driver keeps the codes written.
    EXPECT_EQ(
        sh(pc(), "cat " + dev + "/out_voltage0_raw " + dev + "/out_voltage1_raw " + dev + "/out_voltage5_raw")
            .out,
        (std::vector<std::string>{"2048", "1000", "4095"}));
}

TEST_F(DriverIio, IiodServesTheChannelsOverTheLoopback)
{
    // Runs in the background, with its output in a file that is shown if the client never gets
    // through.
    sh(pc(), "iiod >/tmp/iiod.log 2>&1 &");
    GuestRun write;
    // The server needs a moment before it accepts connections, so the write is retried up to 50
    // times, 0.2 s apart, about ten seconds in all.
    for (int attempt = 0; attempt < 50; ++attempt) {
        write = sh(pc(), "iio_attr -u ip:127.0.0.1 -c pxb7342-0 voltage4 raw 1234");
        if (write.status == 0)
            break;
        sh(pc(), "sleep 0.2");
    }
    EXPECT_EQ(write.status, 0) << testing::PrintToString(write.err)
                               << testing::PrintToString(sh(pc(), "cat /tmp/iiod.log").out);
    // 1234 is 0x04D2, and channel 4 starts at 0x2C8. A single pair of writes also shows that the
    // failed attempts did not reach the card.
    EXPECT_EQ(card_writes(pc()), (Writes{"W 0x2C8 0x04", "W 0x2C9 0xD2"}));
    EXPECT_EQ(sh(pc(), "iio_attr -u ip:127.0.0.1 -c pxb7342-0 voltage4 raw").out,
              std::vector<std::string>{"1234"});
    // The guest is shared by the tests, so the server must not live on in it.
    sh(pc(), "killall iiod");
}

// One dd command on the device node, where the file offset picks the port.
struct NodeAccess {
    const char* name;
    const char* command;  // as the user in the group
    // The status of the last command in the pipe, so a dd that fails ahead of head still gives 0;
    // its failure is seen in the text instead.
    int status;
    std::vector<std::string> out;
    Writes writes;
};

// Octal 125 is the byte 0x55. The string ends in seek= so that a test can append the offset, and
// dd's messages go to standard output, where a following head can pick out the error.
const char* const DD_WRITE = "printf '\\125' | dd of=/dev/pxb7342-0 bs=1 conv=notrunc 2>&1 seek=";

// In turn on one load (every register 0 from the start state).
const NodeAccess NODE_ACCESSES[] = {
    {"read_input_port_0",
     "dd if=/dev/pxb7342-0 bs=1 skip=15 count=1 2>/dev/null | od -An -tx1",
     0,
     {" a5"},
     {}},
    {"read_input_port_1",
     "dd if=/dev/pxb7342-0 bs=1 skip=14 count=1 2>/dev/null | od -An -tx1",
     0,
     {" 5a"},
     {}},
    {"write_output_port_0",
     "printf '\\125' | dd of=/dev/pxb7342-0 bs=1 seek=13 conv=notrunc 2>/dev/null",
     0,
     {},
     {"W 0x2CD 0x55"}},
    // The card latches a code on its low byte: a high byte alone waits in
    // the file for it, and reaches the card with it, in one lock hold.
    {"da_high_byte_alone_waits",
     "printf '\\7' | dd of=/dev/pxb7342-0 bs=1 seek=10 conv=notrunc 2>/dev/null",
     0,
     {},
     {}},
    {"da_high_then_low_byte",
     "printf '\\7\\125' | dd of=/dev/pxb7342-0 bs=1 seek=10 conv=notrunc 2>/dev/null",
     0,
     {},
     {"W 0x2CA 0x07", "W 0x2CB 0x55"}},
    // A low byte alone: the card latches it with the high byte it holds.
    {"da_low_byte_alone",
     "printf '\\1' | dd of=/dev/pxb7342-0 bs=1 seek=11 conv=notrunc 2>/dev/null",
     0,
     {},
     {"W 0x2CB 0x01"}},
    // A run of ports in one write: two codes, then the output word.
    {"two_codes_in_one_write",
     "printf '\\1\\2\\3\\4' | dd of=/dev/pxb7342-0 bs=4 conv=notrunc 2>/dev/null",
     0,
     {},
     {"W 0x2C0 0x01", "W 0x2C1 0x02", "W 0x2C2 0x03", "W 0x2C3 0x04"}},
    {"output_word_in_one_write",
     "printf '\\252\\125' | dd of=/dev/pxb7342-0 bs=2 seek=6 conv=notrunc 2>/dev/null",
     0,
     {},
     {"W 0x2CC 0xAA", "W 0x2CD 0x55"}},
    // A run ends at port 13; what is left is refused at the input ports.
    {"run_stops_at_port_13",
     "printf '\\1\\2\\3' | dd of=/dev/pxb7342-0 bs=1 seek=12 count=3 conv=notrunc 2>&1 | head -n 1",
     0,
     {"dd: error writing '/dev/pxb7342-0': Invalid argument"},
     {"W 0x2CC 0x01", "W 0x2CD 0x02"}},
    {"input_port_not_written",
     "printf '\\125' | dd of=/dev/pxb7342-0 bs=1 seek=15 conv=notrunc 2>&1 | head -n 1",
     0,
     {"dd: error writing '/dev/pxb7342-0': Invalid argument"},
     {}},
    // The write-only ports read back what the driver wrote there, the input
    // ports the card: all sixteen in one read.
    {"read_back_all_ports",
     "dd if=/dev/pxb7342-0 bs=16 count=1 2>/dev/null | od -An -tx1",
     0,
     {" 01 02 03 04 00 00 00 00 00 00 07 01 01 02 5a a5"},
     {}},
    {"nothing_past_the_ports",
     "printf '\\125' | dd of=/dev/pxb7342-0 bs=1 seek=16 conv=notrunc 2>&1 | head -n 1",
     0,
     {"dd: error writing '/dev/pxb7342-0': No such device or address"},
     {}},
    {"end_of_file_past_the_ports",
     "dd if=/dev/pxb7342-0 bs=1 skip=16 count=1 2>/dev/null | wc -c",
     0,
     {"0"},
     {}},
};

using DriverNode = TwoCards;

TEST_F(DriverNode, OffsetKIsPortBasePlusK)
{
    // A character device that its owner and group may read and write and others may not open.
    EXPECT_EQ(sh(pc(), "ls -l /dev/pxb7342-0 | cut -c1-10").out, std::vector<std::string>{"crw-rw----"});
    for (const NodeAccess& c : NODE_ACCESSES) {
        SCOPED_TRACE(c.name);
        // The commands contain single quotes, so su's argument is put in double quotes. The outer
        // shell keeps a backslash before a digit there, so printf still receives \125.
        GuestRun run = sh(pc(), std::string("su -s /bin/sh user -c \"") + c.command + "\"");
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(run.err);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(card_writes(pc()), c.writes);
    }
    GuestRun other = sh(pc(), "su -s /bin/sh other -c 'cat /dev/pxb7342-0'");
    EXPECT_NE(other.status, 0);
    EXPECT_TRUE(any_line_has(other.err, "Permission denied")) << testing::PrintToString(other.err);
}

TEST_F(DriverNode, OutputPortsAreRefusedWhileAProcessHoldsOutputLines)
{
    // In signal mode gpioset keeps the line until it is killed. Its process number goes into a
    // file because a later shell has to kill it, and the pause gives it time to take the line.
    sh(pc(), "gpioset --mode=signal pxb7342-0 20=1 & echo $! >/tmp/gpioset.pid; sleep 0.5");
    card_writes(pc());
    EXPECT_EQ(sh(pc(), std::string(DD_WRITE) + "13 | head -n 1").out,
              std::vector<std::string>{"dd: error writing '/dev/pxb7342-0': Device or resource busy"});
    EXPECT_EQ(sh(pc(), std::string(DD_WRITE) + "12 | head -n 1").out,
              std::vector<std::string>{"dd: error writing '/dev/pxb7342-0': Device or resource busy"});
    EXPECT_EQ(sh(pc(), std::string(DD_WRITE) + "1 >/dev/null").status, 0)
        << "a D/A port is not an output line";
    // The two refused writes left no trace; the D/A write is the one that came through.
    EXPECT_EQ(card_writes(pc()), Writes{"W 0x2C1 0x55"});
    sh(pc(), "kill $(cat /tmp/gpioset.pid); sleep 0.3");
    EXPECT_EQ(sh(pc(), std::string(DD_WRITE) + "13 >/dev/null").status, 0);
    // With the line released, the same write to offset 13 succeeds and sets the whole byte.
    EXPECT_EQ(card_writes(pc()), Writes{"W 0x2CD 0x55"});
}

// The codes the card latched on D/A channel 0 of the card at 0x2C0, from
// the port writes: it holds the last high byte and latches it with each low
// byte. Latches before the first high byte in the writes are left out.
std::map<unsigned, long> latched_on_channel_0(const Writes& writes)
{
    std::map<unsigned, long> latched;
    int held = -1;
    for (const std::string& write : writes) {
        unsigned port = 0, value = 0;
        if (std::sscanf(write.c_str(), "W 0x%x 0x%x", &port, &value) != 2)
            continue;
        if (port == 0x2C0)
            held = static_cast<int>(value);
        else if (port == 0x2C1 && held >= 0)
            ++latched[static_cast<unsigned>(held) << 8 | value];
    }
    return latched;
}

// /dev and IIO writing channel 0 at once, the /dev side as one-byte writes
// (high byte, then low) or as pairs: the card latches only the two codes
// written, each as often as it was written. One pass, 10,000 codes each.
TEST_F(DriverNode, TwoInterfacesAtOnceLatchOnlyTheCodesWritten)
{
    constexpr long COUNT = 10'000;
    std::string raw =
        sh(pc(), "grep -l '^pxb7342-0$' /sys/bus/iio/devices/*/name | xargs dirname").out.at(0) +
        "/out_voltage0_raw";
    for (const char* mode : {"bytes", "pair"}) {
        SCOPED_TRACE(mode);
        GuestRun hammer =
            sh(pc(), std::string("da_hammer ") + mode + " " + std::to_string(COUNT) + " " + raw);
        EXPECT_EQ(hammer.status, 0) << testing::PrintToString(hammer.out)
                                    << testing::PrintToString(hammer.err);
        std::map<unsigned, long> latched = latched_on_channel_0(card_writes(pc()));
        long mixed = 0;
        for (const auto& [code, times] : latched)
            if (code != 0x0A55 && code != 0x0533)
                mixed += times;
        std::printf("realpc: %s: %ld of %ld codes latched mixed\n", mode, mixed, 2 * COUNT);
        EXPECT_EQ(latched, (std::map<unsigned, long>{{0x0533, COUNT}, {0x0A55, COUNT}}));
        std::vector<std::string> readback = sh(pc(), "cat " + raw).out;
        EXPECT_TRUE(readback == std::vector<std::string>{"2645"} ||
                    readback == std::vector<std::string>{"1331"})
            << testing::PrintToString(readback);
    }
}

using DriverStartState = pxb::realpc::WithTheDriver;

// What a run printed on standard output and standard error, and its status.
// The card keeps its outputs over a reload. By default the load writes the
// start state (so the driver's record is true); kept, the driver says it does
// not know rather than invent a value, until each register is written.
TEST_F(DriverStartState, ALoadWritesZeroOrKeepsTheCardAndKnowsNothing)
{
    Guest& pc = driver_guest();
    ASSERT_EQ(load_driver(pc, "io=0x2c0").status, 0);
    const std::string raw = "/sys/bus/iio/devices/iio:device0/out_voltage2_raw";
    ASSERT_EQ(sh(pc, "printf '\\377\\377' | dd of=/dev/pxb7342-0 bs=2 seek=6 conv=notrunc 2>/dev/null && "
                     "echo 4095 >" +
                         raw)
                  .status,
              0);
    card_writes(pc);

    ASSERT_EQ(load_driver(pc, "io=0x2c0 start=keep").status, 0);
    EXPECT_EQ(card_writes(pc), Writes{}) << "start=keep wrote to the card";
    struct Refused {
        const char* name;
        std::string command;
        const char* says;
    };
    const Refused refused[] = {
        {"code_read_back", "cat " + raw, "No data available"},
        {"output_port_read_back", "dd if=/dev/pxb7342-0 bs=1 skip=13 count=1", "No data available"},
        {"output_line_read", "gpioget pxb7342-0 16", "No data available"},
        // Setting one line would write the seven others of its port blind.
        {"one_line_set", "gpioset pxb7342-0 16=0", "No data available"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        GuestRun run = sh(pc, c.command);
        EXPECT_NE(run.status, 0) << said(run);
        EXPECT_TRUE(any_line_has(run.err, c.says)) << said(run);
    }
    EXPECT_EQ(card_writes(pc), Writes{});
    // Written through the node, output port 0 is known again, port 1 not yet.
    EXPECT_EQ(sh(pc, "printf '\\377' | dd of=/dev/pxb7342-0 bs=1 seek=13 conv=notrunc 2>/dev/null && "
                     "gpioset pxb7342-0 16=0")
                  .status,
              0);
    EXPECT_NE(sh(pc, "gpioset pxb7342-0 24=1").status, 0);
    EXPECT_EQ(card_writes(pc), (Writes{"W 0x2CD 0xFF", "W 0x2CD 0xFE"}));
    EXPECT_EQ(sh(pc, "echo 4095 >" + raw + " && cat " + raw).out, std::vector<std::string>{"4095"});
    card_writes(pc);

    // Reloaded by default: the card is zeroed, and the record is true.
    ASSERT_EQ(load_driver(pc, "io=0x2c0").status, 0);
    EXPECT_EQ(card_writes(pc), start_state(0x2C0));
    EXPECT_EQ(sh(pc, "cat " + raw + "; gpioget pxb7342-0 16 31").out, (std::vector<std::string>{"0", "0 0"}));
    unload_driver(pc);
}

}  // namespace

namespace {

using pxb::realpc::GuestExit;

using DriverKit = pxb::realpc::WithTheDriver;

// A tool as `who` on `card`: its output and the port writes it made.
struct ToolRun {
    GuestRun run;
    Writes writes;
};

// Earlier writes are dropped first, so the result holds this tool's writes alone. For a user other
// than root the line is wrapped in single quotes for su, so a command passed here must not contain
// any.
ToolRun tool_run(Guest& pc, const std::string& who, const std::string& card, const std::string& command)
{
    card_writes(pc);
    std::string line = "env PXB7342_CARD=" + card + " /opt/pxb/bin/" + command;
    ToolRun result{who == "root" ? sh(pc, line) : sh(pc, "su -s /bin/sh " + who + " -c '" + line + "'"), {}};
    result.writes = card_writes(pc);
    return result;
}

// Run once on each way to the card, in this order; the results are matched by index.
const char* const TOOL_COMMANDS[] = {"pxbio di", "pxbio do 0x1234", "pxbio da 3 2048", "pxbtest --json"};

TEST_F(DriverKit, PxbioAndPxbtestOnDevPrintAndWriteWhatTheyDoOnHw)
{
    Guest& pc = driver_guest();
    // The direct way needs the driver gone, as its claim on the ports makes the tools refuse hw.
    // All the hw runs are therefore made before the driver is loaded.
    unload_driver(pc);
    std::vector<ToolRun> on_hw;
    for (const char* command : TOOL_COMMANDS)
        on_hw.push_back(tool_run(pc, "root", "hw", command));
    ASSERT_EQ(load_driver(pc, "io=0x2c0").status, 0);
    for (std::size_t i = 0; i < std::size(TOOL_COMMANDS); ++i) {
        SCOPED_TRACE(TOOL_COMMANDS[i]);
        // On hw the tools run as root; through the device an ordinary member of the group must get
        // the same results.
        ToolRun on_dev = tool_run(pc, "user", "dev", TOOL_COMMANDS[i]);
        EXPECT_EQ(on_dev.run.status, on_hw[i].run.status) << testing::PrintToString(on_dev.run.err);
        // The tools name the card as chosen.
        const std::string DEV_LABEL = "\"card\":\"dev:0\"";
        // A copy, in which the card's name is changed to the one of the hw run. The rest of the
        // output must then match exactly.
        std::vector<std::string> out = on_dev.run.out;
        for (std::string& line : out)
            if (auto at = line.find(DEV_LABEL); at != std::string::npos)
                line.replace(at, DEV_LABEL.size(), "\"card\":\"hw:0x2C0\"");
        EXPECT_EQ(out, on_hw[i].run.out);
        EXPECT_EQ(on_dev.run.err, on_hw[i].run.err);
        // Keeps the comparison below from passing on two empty traces: a command other than pxbio
        // di must have written something on hw.
        EXPECT_FALSE(on_hw[i].writes.empty() && std::string(TOOL_COMMANDS[i]) != "pxbio di");
        EXPECT_EQ(on_dev.writes, on_hw[i].writes);
    }
}

// The kit's two ways to the driver's card, the card API (pxbio) and the
// programs' port bus (pxbtest): each D/A code goes whole, in one pwrite at
// its high byte, each output port alone (strace, Debian's, in the guest).
TEST_F(DriverKit, EachDaCodeReachesTheDriverInOneCall)
{
    Guest& pc = driver_guest();
    if (sh(pc, "command -v strace").status != 0)
        GTEST_SKIP() << "no strace in the driver's guest (Debian package strace)";
    ASSERT_EQ(load_driver(pc, "io=0x2c0").status, 0);
    for (const char* command : {"pxbio da 3 2048", "pxbio do 0x1234", "pxbtest --json"}) {
        SCOPED_TRACE(command);
        GuestRun run = sh(pc, std::string("PXB7342_CARD=dev strace -o /tmp/strace.out -e trace=pwrite64 "
                                          "/opt/pxb/bin/") +
                                  command +
                                  " >/dev/null; sed -n 's/^pwrite64(.*, \\([0-9]*\\), \\([0-9]*\\)) *= "
                                  "\\(.*\\)$/\\1 \\2 \\3/p' /tmp/strace.out");
        EXPECT_FALSE(run.out.empty()) << said(run);
        bool code_seen = false;
        for (const std::string& line : run.out) {
            unsigned size = 0, offset = 0;
            long done = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%u %u %ld", &size, &offset, &done), 3) << line;
            EXPECT_EQ(done, static_cast<long>(size)) << line;
            if (offset < 12) {
                EXPECT_EQ(size, 2u) << "a D/A byte alone at " << offset;
                EXPECT_EQ(offset % 2, 0u) << "a D/A pair from a low byte at " << offset;
                code_seen = true;
            } else {
                EXPECT_EQ(size, 1u) << line;
            }
        }
        EXPECT_EQ(code_seen, std::string(command) != "pxbio do 0x1234") << said(run);
    }
}

// A card that cannot be opened, and the words that must tell the user why.
struct Refusal {
    const char* name;
    const char* who;
    const char* card;
    std::vector<const char*> words;  // in the one line on standard error
};

// With one card loaded, dev means card 0 and dev:2 does not exist. The hw case runs as root, so
// missing rights cannot be the cause there: the driver's hold on the ports is.
const Refusal REFUSALS[] = {
    {"outside_the_group",
     "other",
     "dev",
     {": PXB7342_CARD=dev: cannot open /dev/pxb7342-0 (Permission denied): ", "group pxb7342"}},
    {"no_such_card",
     "user",
     "dev:2",
     {": PXB7342_CARD=dev:2: cannot open /dev/pxb7342-2 (No such file or directory)"}},
    {"hw_under_the_driver",
     "root",
     "hw",
     {": PXB7342_CARD=hw: the I/O ports 0x2C0-0x2CF belong to the pxb7342 driver", "use PXB7342_CARD=dev"}},
};

// These programs draw on the terminal, so they are started on it and checked for what they leave
// there; the other tools go through tool_run.
const char* const SCREEN_PROGRAMS[] = {"didemo", "dodemo", "dademo", "pxbcal", "pxbutil"};

TEST_F(DriverKit, EveryProgramRefusedEndsWithOneLineAndStatus2)
{
    Guest& pc = driver_guest();
    ASSERT_EQ(load_driver(pc, "io=0x2c0").status, 0);
    for (const Refusal& c : REFUSALS) {
        SCOPED_TRACE(c.name);
        // The checks shared by both kinds of program. A failed assertion leaves just this lambda,
        // so err[0] is not read from an empty list and the remaining programs still get their
        // turn.
        auto check = [&](int status, const std::vector<std::string>& err, const std::string& program) {
            EXPECT_EQ(status, 2) << program;
            ASSERT_EQ(err.size(), 1u) << program << " " << testing::PrintToString(err);
            EXPECT_TRUE(err[0].starts_with(program)) << err[0];
            for (const char* word : c.words)
                EXPECT_NE(err[0].find(word), std::string::npos) << "\"" << word << "\" in " << err[0];
        };
        // Each opens the card before it draws: the terminal stays untouched.
        for (const char* program : SCREEN_PROGRAMS) {
            // The terminal's output adds up over the programs, so its length is noted and just the
            // part after it is compared.
            std::size_t written = pc.terminal().output().size();
            int id = pc.start(c.who, {std::string("PXB7342_CARD=") + c.card},
                              std::string("/opt/pxb/bin/") + program);
            GuestExit end = pc.finish(id);
            check(end.status, end.err, program);
            EXPECT_EQ(end.modes, pc.initial_modes()) << "terminal modes not restored";
            // Takes in output that may still be waiting before the comparison, so that late
            // drawing is not missed.
            pc.terminal().poll();
            EXPECT_EQ(pc.terminal().output().substr(written), "") << program << " touched the terminal";
        }
        for (const char* tool : {"pxbio di", "pxbtest"}) {
            ToolRun run = tool_run(pc, c.who, c.card, tool);
            // The message starts with the program's name without its argument: pxbio di gives
            // pxbio. Without a space, find returns npos and substr keeps the whole name.
            check(run.run.status, run.run.err, std::string(tool).substr(0, std::string(tool).find(' ')));
            EXPECT_EQ(run.writes, Writes{});
        }
    }
}

}  // namespace

namespace {

using DriverCost = pxb::realpc::WithTheDriver;

// A measurement for the record, not a timed test: it asserts only that both
// ways read the card.
TEST_F(DriverCost, APortReadThroughTheDeviceAgainstIoperm)
{
    Guest& pc = driver_guest();
    // The ioperm run comes first, with no driver in place, and the device run after the load.
    unload_driver(pc);
    GuestRun ioperm = sh(pc, "port_cost ioperm 200000");
    ASSERT_EQ(load_driver(pc, "io=0x2c0").status, 0);
    GuestRun dev = sh(pc, "su -s /bin/sh user -c 'port_cost dev 200000'");
    ASSERT_EQ(ioperm.status, 0) << testing::PrintToString(ioperm.err);
    ASSERT_EQ(dev.status, 0) << testing::PrintToString(dev.err);
    // The tool's first output line is the time of one read in nanoseconds. Both runs were asserted
    // to have succeeded, so the line is there to be parsed.
    double ioperm_ns = std::stod(ioperm.out.at(0));
    double dev_ns = std::stod(dev.out.at(0));
    std::printf(
        "realpc (%s): a port read takes %.0f ns with ioperm, %.0f ns through /dev/pxb7342-0: %.1f times\n",
        pc.accelerator().c_str(), ioperm_ns, dev_ns, dev_ns / ioperm_ns);
    // Goes into the test report, where the figures can be compared between runs.
    RecordProperty("ioperm_ns", std::to_string(ioperm_ns));
    RecordProperty("device_ns", std::to_string(dev_ns));
}

}  // namespace

namespace {

using DriverSetUp = pxb::realpc::WithTheDriver;

// The set-up of docs/real-card.md as far as the guest has it (no apt, no usermod: the
// group line stands in), then its commands as the user.
TEST_F(DriverSetUp, TheReadmesStepsWork)
{
    Guest& pc = driver_guest();
    unload_driver(pc);
    // The IIO core goes as well, after the driver that uses it, so that modprobe has to bring it
    // in as a dependency. depmod below writes the list of dependencies that modprobe reads.
    sh(pc, "rmmod industrialio");
    // modprobe gets no parameter here: the base comes from the options file, which must exist
    // before the module is loaded.
    GuestRun setup = sh(pc, "depmod && mkdir -p /etc/modprobe.d && "
                            "echo 'options pxb7342 io=0x2c0' > /etc/modprobe.d/pxb7342.conf && "
                            "modprobe pxb7342 && udevadm settle -t 10");
    ASSERT_EQ(setup.status, 0) << testing::PrintToString(setup.err);
    EXPECT_EQ(driver_ioports(pc), std::vector<std::string>{"  02c0-02cf : pxb7342-0"});
    card_writes(pc);
    struct Step {
        const char* command;
        std::vector<std::string> out;
        Writes writes;
    };
    char word[8];
    // The input word as pxbio prints it: 0x and four hex digits, six characters and the
    // terminator, which fit in the eight.
    std::snprintf(word, sizeof word, "0x%04X", GUEST_INPUT_WORD);
    // Input, digital lines and D/A through three different tools. 2048 is 0x0800, so channel 0
    // gets 0x08 and then 0x00.
    const Step steps[] = {
        {"PXB7342_CARD=dev pxbio di", {word}, {}},
        {"gpioget pxb7342-0 0 1 2 3", {"1 0 1 0"}, {}},
        {"iio_attr -c pxb7342-0 voltage0 raw 2048 >/dev/null", {}, {"W 0x2C0 0x08", "W 0x2C1 0x00"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        // The PATH is set inside su's command so that the steps can name the tools without their
        // folder. As that command is in single quotes, a step must not contain any.
        GuestRun run =
            sh(pc, std::string("su -s /bin/sh user -c 'PATH=/bin:/opt/pxb/bin; ") + step.command + "'");
        EXPECT_EQ(run.status, 0) << testing::PrintToString(run.err);
        EXPECT_EQ(run.out, step.out);
        EXPECT_EQ(card_writes(pc), step.writes);
    }
    // Input and output names both go on with D after the card's label, so all 32 lines are counted
    // and the heading is not.
    EXPECT_EQ(sh(pc, "su -s /bin/sh user -c 'gpioinfo pxb7342-0' | grep -c pxb7342-0-D").out,
              std::vector<std::string>{"32"});
    // Back to the state the other cases load the driver from.
    unload_driver(pc);
    // load_driver uses insmod, which does not read this file and resolves no dependencies; the IIO
    // core that modprobe loaded stays in place for it.
    sh(pc, "rm /etc/modprobe.d/pxb7342.conf");
}

}  // namespace

namespace {

using pxb::realpc::CHANGING_CARD_BASE;
using DriverEvents = pxb::realpc::WithTheDriver;

// The edges that the changes of input port 0 written in the trace give, in
// order, lines ascending within a change: "1 3" is a rising edge of DI3.
std::vector<std::string> edges_of(const Writes& accesses, unsigned& value)
{
    std::vector<std::string> edges;
    for (const std::string& access : accesses) {
        unsigned port = 0, next = 0;
        if (std::sscanf(access.c_str(), "W 0x%x 0x%x", &port, &next) != 2 || port != CHANGING_CARD_BASE + 15)
            continue;
        for (unsigned line = 0; line < 8; ++line)
            if ((value ^ next) >> line & 1)
                edges.push_back(std::to_string(next >> line & 1) + " " + std::to_string(line));
        value = next;
    }
    return edges;
}

// gpiomon's events ("%e %o %s %n": rising, offset, seconds, nanoseconds) in
// the order of their timestamps, as "1 3".
std::vector<std::string> events_by_time(const std::vector<std::string>& lines)
{
    std::vector<std::pair<long long, std::string>> timed;
    for (const std::string& line : lines) {
        int rising = 0, offset = 0;
        long long seconds = 0, nanoseconds = 0;
        if (std::sscanf(line.c_str(), "%d %d %lld %lld", &rising, &offset, &seconds, &nanoseconds) == 4)
            timed.emplace_back(seconds * 1'000'000'000LL + nanoseconds,
                               std::to_string(rising) + " " + std::to_string(offset));
    }
    std::stable_sort(timed.begin(), timed.end());
    std::vector<std::string> events;
    for (const auto& [ns, event] : timed)
        events.push_back(event);
    return events;
}

// The card at CHANGING_CARD_BASE, whose input port 0 the guest changes:
// gpiomon gets exactly the edges that the trace's changes give, poll() on
// the node wakes once per change with the new word, and with nobody waiting
// the driver reads no input port (QEMU traces the reads of that card).
TEST_F(DriverEvents, GpiomonSeesEachEdgeAndPollWakesOncePerChange)
{
    Guest& pc = driver_guest();
    ASSERT_EQ(load_driver(pc, "io=0x2c0,0x320").status, 0);
    ASSERT_EQ(sh(pc, "pxb_inputs set 0 0x00").status, 0);
    changing_card_accesses(pc);
    sh(pc, "sleep 0.3");
    EXPECT_EQ(reads_in(changing_card_accesses(pc)), 0) << "the inputs are sampled with nobody waiting";

    sh(pc, "rm -f /tmp/gpiomon.out /tmp/wait.out; "
           "gpiomon --num-events=24 -F '%e %o %s %n' pxb7342-1 0 1 2 3 4 5 6 7 >/tmp/gpiomon.out 2>&1 & "
           "pxb_inputs wait /dev/pxb7342-1 7 3000 >/tmp/wait.out 2>&1 &");
    ASSERT_TRUE(eventually(
        pc, "[ $(gpioinfo pxb7342-1 | grep -c '\"gpiomon\"') = 8 ] && grep -q ready /tmp/wait.out"))
        << testing::PrintToString(sh(pc, "gpioinfo pxb7342-1; cat /tmp/gpiomon.out /tmp/wait.out").out);
    changing_card_accesses(pc);
    // 30 ms apart: every change is sampled. 0x02 twice is no change.
    GuestRun set = sh(pc, "pxb_inputs set 30 0x01 0x03 0x02 0x02 0x00 0xFF 0x0F 0xF0");
    ASSERT_EQ(set.status, 0) << said(set);
    EXPECT_TRUE(eventually(pc, "! pidof gpiomon >/dev/null && grep -q wakes /tmp/wait.out"));
    Writes during = changing_card_accesses(pc);
    unsigned value = 0x00;
    std::vector<std::string> edges = edges_of(during, value);
    ASSERT_EQ(edges.size(), 24u) << testing::PrintToString(during);
    EXPECT_GT(reads_in(during), 0);

    EXPECT_EQ(events_by_time(sh(pc, "cat /tmp/gpiomon.out").out), edges);
    std::vector<std::string> woken;
    for (const std::string& line : sh(pc, "cat /tmp/wait.out").out)
        if (line.find(" 0x") != std::string::npos && !line.starts_with("ready"))
            woken.push_back(line.substr(line.find(" 0x") + 1));
    EXPECT_EQ(woken, (std::vector<std::string>{"0xB001", "0xB003", "0xB002", "0xB000", "0xB0FF", "0xB00F",
                                               "0xB0F0"}));
    EXPECT_EQ(sh(pc, "tail -n 1 /tmp/wait.out").out, std::vector<std::string>{"wakes 7 still 0"});

    // Nobody waits any more: the sampler has stopped.
    sh(pc, "killall gpiomon pxb_inputs 2>/dev/null; sleep 0.1");
    changing_card_accesses(pc);
    sh(pc, "sleep 0.3");
    EXPECT_EQ(reads_in(changing_card_accesses(pc)), 0) << "the sampler runs on with nobody waiting";
    unload_driver(pc);
}

// poll_us=0: no sampling, so no edge events, and the node is always readable.
TEST_F(DriverEvents, NoSamplingMeansNoEdgeEventsAndAlwaysReadable)
{
    Guest& pc = driver_guest();
    ASSERT_EQ(load_driver(pc, "io=0x320 poll_us=0").status, 0);
    GuestRun monitor = sh(pc, "timeout 5 gpiomon --num-events=1 pxb7342-0 0");
    EXPECT_NE(monitor.status, 0) << said(monitor);
    GuestRun wait = sh(pc, "timeout 5 pxb_inputs wait /dev/pxb7342-0 3 2000 | tail -n 1");
    EXPECT_EQ(wait.out, std::vector<std::string>{"wakes 3 still 3"}) << said(wait);
    unload_driver(pc);
}

}  // namespace
