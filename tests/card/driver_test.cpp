// SPDX-License-Identifier: MIT
// The card driver on a recording port bus: statuses, out-arguments and the
// exact port accesses of every call. The driver's card table is static and
// has no reset, so each scenario runs in a child process of its own and
// starts from the table as it is at program start.

#include "cardio.h"
#include "recording_bus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Trace = std::vector<PortAccess>;

// An expected port read. The value is what the bus handed back, so the tables pair each port with
// the byte inputs() gives for it, as in R(0x2CF, 0xA5).
PortAccess R(uint16_t port, uint8_t value)
{
    return {PortAccess::read, port, value};
}

// An expected port write. Traces are compared in order, so a call that writes two ports has to
// make the writes in the order listed.
PortAccess W(uint16_t port, uint8_t value)
{
    return {PortAccess::write, port, value};
}

// What the input ports of the cards at 0x2C0 and 0x300 give; every other
// port reads as an empty bus.
uint8_t inputs(uint16_t port)
{
    // The four bytes differ from each other and from 0xFF, so a read of the wrong port or of the
    // other card shows up in the value as well as in the trace.
    switch (port) {
    case 0x2CF:
        return 0xA5;  // card 0, input port 0: 1010 0101
    case 0x2CE:
        return 0x3C;  // card 0, input port 1: 0011 1100
    case 0x30F:
        return 0x5A;
    case 0x30E:
        return 0xC3;
    default:
        return 0xFF;
    }
}

// The order matters: describe() uses the value as an index into its table of names. A new call
// needs a name at the same place there and a case in run_steps().
enum class Call { init, select, di, di_bit, dout, da };

// One driver call with all that is expected of it. An empty trace is a demand too: the call must
// not touch a port.
struct Step {
    Call call;
    int16_t first;   // card, port, bit or channel
    // Wide enough for both a negative base and a code up to 0xFFFF; run_steps() casts it back to
    // the type the call takes.
    int32_t second;  // base, byte or code
    int16_t status;
    Trace trace;
    std::optional<uint16_t> out;  // the out-argument on success; nullopt: left as it was
};

// The trace is always empty: registering a card, whether it succeeds or fails, must make no port
// access.
Step init(int16_t card, int32_t base, int16_t status)
{
    return {Call::init, card, base, status, {}, {}};
}

// Selecting makes no port access either, so its effect shows only in the addresses that later
// steps use.
Step select(int16_t card, int16_t status)
{
    return {Call::select, card, 0, status, {}, {}};
}

// The defaults describe a refused call: no port read, and the out-argument left as it was. A
// successful step gives both the read and the byte.
Step di(int16_t port, int16_t status, Trace trace = {}, std::optional<uint16_t> byte = {})
{
    return {Call::di, port, 0, status, std::move(trace), byte};
}

// The trace holds the whole byte read from the port, while the value is the single bit taken out
// of it, 0 or 1.
Step di_bit(int16_t bit, int16_t status, Trace trace = {}, std::optional<uint16_t> value = {})
{
    return {Call::di_bit, bit, 0, status, std::move(trace), value};
}

// The tables expect port 0 at base + 0xD and port 1 one below it, at base + 0xC: for base 0x2C0
// these are 0x2CD and 0x2CC.
Step dout(int16_t port, uint8_t byte, int16_t status, Trace trace = {})
{
    return {Call::dout, port, byte, status, std::move(trace), {}};
}

// A code goes out as two bytes, the high one first, at base + 2 * channel and the port after it.
// Channel 5 with code 4095 (0x0FFF) on base 0x2C0 gives W(0x2CA, 0x0F), then W(0x2CB, 0xFF).
Step da(int16_t channel, uint16_t code, int16_t status, Trace trace = {})
{
    return {Call::da, channel, code, status, std::move(trace), {}};
}

// Writes the step as it would look in source, so that a mismatch can be found in the scenario's
// list.
std::string describe(const Step& step)
{
    const char* names[] = {"_7342_Init",   "_7342_Select_Card", "_7342_DI",
                           "_7342_DI_Bit", "_7342_DO",          "_7342_DA"};
    std::ostringstream text;
    text << names[static_cast<int>(step.call)] << "(" << step.first;
    // Only these calls take a second argument. The mask keeps a negative base to 16 bits: -2 is
    // shown as 0xFFFE, not 0xFFFFFFFE.
    if (step.call == Call::init || step.call == Call::dout || step.call == Call::da)
        text << ", 0x" << std::hex << std::uppercase << (step.second & 0xFFFF);
    text << ")";
    return text.str();
}

// An empty trace comes out as [], so a missing or unexpected access is still plain to see in the
// message.
std::string trace_text(const Trace& trace)
{
    std::ostringstream text;
    text << "[";
    for (std::size_t i = 0; i < trace.size(); ++i)
        text << (i ? ", " : "") << trace[i];
    text << "]";
    return text.str();
}

// Out-arguments are filled with these before each call.
constexpr uint8_t UNTOUCHED_BYTE = 0x77;
// Neither 0 nor 1, so a bit call that stores a result cannot pass for one that left its argument
// alone. In the same way 0x77 is none of the bytes inputs() returns.
constexpr uint16_t UNTOUCHED_WORD = 0xBEEF;

// Runs the steps in this process; returns one line per mismatch.
std::vector<std::string> run_steps(const std::vector<Step>& steps)
{
    // One bus serves all the steps, answering reads through inputs() and recording accesses until
    // they are taken.
    RecordingBus bus(inputs);
    std::vector<std::string> faults;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const Step& step = steps[n];
        // Both are filled again for each step, so a result left from an earlier call cannot
        // satisfy a later one.
        uint8_t byte = UNTOUCHED_BYTE;
        uint16_t word = UNTOUCHED_WORD;
        int16_t status = -1;
        // Stays empty for calls without an out-argument, which skips the last check below.
        std::optional<uint16_t> out;
        switch (step.call) {
        case Call::init:
            status = _7342_Init(step.first, static_cast<int16_t>(step.second));
            break;
        case Call::select:
            status = _7342_Select_Card(step.first);
            break;
        case Call::di:
            status = _7342_DI(step.first, &byte);
            out = byte;
            break;
        case Call::di_bit:
            status = _7342_DI_Bit(step.first, &word);
            out = word;
            break;
        case Call::dout:
            status = _7342_DO(step.first, static_cast<uint8_t>(step.second));
            break;
        case Call::da:
            status = _7342_DA(step.first, static_cast<uint16_t>(step.second));
            break;
        }
        // Taken after every call, so that the trace compared is that of this step alone.
        Trace trace = bus.take();
        std::string where = "step " + std::to_string(n + 1) + " " + describe(step) + ": ";
        // A mismatch does not end the run. The driver's state carries over, so one wrong step can
        // bring further lines from the steps after it; the first line is the one to look at first.
        if (status != step.status)
            faults.push_back(where + "status " + std::to_string(status) + ", expected " +
                             std::to_string(step.status));
        if (trace != step.trace)
            faults.push_back(where + "ports " + trace_text(trace) + ", expected " + trace_text(step.trace));
        if (out) {
            // A step without an expected value must still find the filler: 0x77 for the byte call,
            // 0xBEEF for the bit call.
            uint16_t untouched = step.call == Call::di ? UNTOUCHED_BYTE : UNTOUCHED_WORD;
            uint16_t expected = step.out.value_or(untouched);
            if (*out != expected)
                faults.push_back(where + "out-argument " + std::to_string(*out) + ", expected " +
                                 std::to_string(expected) + (step.out ? "" : " (left as it was)"));
        }
    }
    return faults;
}

// The steps run in order in one process, each on the state the earlier ones left, so adding or
// moving a step can change what later ones should expect.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the object.
std::ostream& operator<<(std::ostream& out, const Scenario& scenario)
{
    return out << scenario.name;
}

// Reads each of the 16 bits once, with the expectations computed from inputs() rather than written
// out.
std::vector<Step> every_input_bit()
{
    std::vector<Step> steps = {init(0, 0x2C0, STATUS_OK)};
    for (int16_t bit = 0; bit < 16; ++bit) {
        uint16_t port = bit < 8 ? 0x2CF : 0x2CE;
        // Bits 8 to 15 are bits 0 to 7 of the second port. Bit 10 reads 0x2CE, which gives 0x3C;
        // shifted right by 2 that is 0x0F, so the value is 1.
        uint16_t value = (inputs(port) >> (bit % 8)) & 1;
        steps.push_back(di_bit(bit, STATUS_OK, {R(port, inputs(port))}, value));
    }
    return steps;
}

// The lists rest on these rules: a successful init also makes its card current; a bad base
// de-registers the card it names but leaves the current card number as it is; a failed select
// changes nothing. So after init(0, 0x2C0) and init(1, 0x300), output goes to 0x30D until card 0
// is selected.
const Scenario SCENARIOS[] = {
    {"before_any_init",
     {
         di(0, STATUS_NOT_INITIALIZED),
         di(1, STATUS_NOT_INITIALIZED),
         di_bit(0, STATUS_NOT_INITIALIZED),
         dout(0, 0x55, STATUS_NOT_INITIALIZED),
         da(0, 0, STATUS_NOT_INITIALIZED),
         select(0, STATUS_NOT_INITIALIZED),
         select(1, STATUS_NOT_INITIALIZED),
         // The status test comes before the argument tests.
         di(2, STATUS_NOT_INITIALIZED),
         dout(2, 0, STATUS_NOT_INITIALIZED),
         da(6, 100, STATUS_NOT_INITIALIZED),
         di_bit(16, STATUS_NOT_INITIALIZED),
     }},
    {"bad_card_number_changes_nothing",
     {
         init(2, 0x2C0, STATUS_BAD_CARD_NUMBER),
         init(-1, 0x2C0, STATUS_BAD_CARD_NUMBER),
         da(0, 0, STATUS_NOT_INITIALIZED),
         select(1, STATUS_NOT_INITIALIZED),
         init(0, 0x2C0, STATUS_OK),
         init(1, 0x300, STATUS_OK),
         // Card number first: a bad base with it de-registers nothing.
         init(2, 0x1F0, STATUS_BAD_CARD_NUMBER),
         init(-1, 0x1F0, STATUS_BAD_CARD_NUMBER),
         init(256, 0x2C0, STATUS_BAD_CARD_NUMBER),
         dout(0, 0x11, STATUS_OK, {W(0x30D, 0x11)}),
         select(0, STATUS_OK),
         dout(0, 0x22, STATUS_OK, {W(0x2CD, 0x22)}),
         select(2, STATUS_BAD_CARD_NUMBER),
         select(-1, STATUS_BAD_CARD_NUMBER),
         dout(0, 0x33, STATUS_OK, {W(0x2CD, 0x33)}),
     }},
    {"base_address_limits",
     {
         init(0, 0x3F0, STATUS_OK),
         dout(0, 0x01, STATUS_OK, {W(0x3FD, 0x01)}),
         init(0, 0x200, STATUS_OK),
         dout(0, 0x02, STATUS_OK, {W(0x20D, 0x02)}),
         init(0, 0x2C2, STATUS_OK),
         da(0, 0x123, STATUS_OK, {W(0x2C2, 0x01), W(0x2C3, 0x23)}),
         init(0, 0x3F1, STATUS_BAD_BASE_ADDRESS),
         dout(0, 0x03, STATUS_NOT_INITIALIZED),
         init(0, 0x3F2, STATUS_BAD_BASE_ADDRESS),
         init(0, 0x1F0, STATUS_BAD_BASE_ADDRESS),
         init(0, 0x1FE, STATUS_BAD_BASE_ADDRESS),
         init(0, 0x201, STATUS_BAD_BASE_ADDRESS),
         init(0, 0x2C1, STATUS_BAD_BASE_ADDRESS),
         // Signed: 0x8000 and up are negative, so below 0x200.
         init(0, static_cast<int16_t>(0x8000), STATUS_BAD_BASE_ADDRESS),
         init(0, static_cast<int16_t>(0x82C0), STATUS_BAD_BASE_ADDRESS),
         init(0, -2, STATUS_BAD_BASE_ADDRESS),
         init(0, 0, STATUS_BAD_BASE_ADDRESS),
         da(0, 0, STATUS_NOT_INITIALIZED),
         init(0, 0x2C0, STATUS_OK),
         da(0, 0, STATUS_OK, {W(0x2C0, 0x00), W(0x2C1, 0x00)}),
     }},
    {"select_of_an_unregistered_card",
     {
         init(0, 0x2C0, STATUS_OK),
         select(1, STATUS_NOT_INITIALIZED),
         dout(0, 0x55, STATUS_OK, {W(0x2CD, 0x55)}),
         select(0, STATUS_OK),
         dout(1, 0xAA, STATUS_OK, {W(0x2CC, 0xAA)}),
     }},
    {"two_cards",
     {
         init(0, 0x2C0, STATUS_OK),
         init(1, 0x300, STATUS_OK),
         dout(1, 0xAA, STATUS_OK, {W(0x30C, 0xAA)}),
         di(0, STATUS_OK, {R(0x30F, 0x5A)}, 0x5A),
         select(0, STATUS_OK),
         dout(1, 0xAA, STATUS_OK, {W(0x2CC, 0xAA)}),
         di(1, STATUS_OK, {R(0x2CE, 0x3C)}, 0x3C),
         select(1, STATUS_OK),
         da(5, 4095, STATUS_OK, {W(0x30A, 0x0F), W(0x30B, 0xFF)}),
         di_bit(8, STATUS_OK, {R(0x30E, 0xC3)}, 1),
     }},
    {"failed_reregistration_of_the_current_card",
     {
         init(0, 0x2C0, STATUS_OK),
         init(0, 0x1F0, STATUS_BAD_BASE_ADDRESS),
         da(0, 0, STATUS_NOT_INITIALIZED),
         dout(0, 0, STATUS_NOT_INITIALIZED),
         di(0, STATUS_NOT_INITIALIZED),
         di_bit(0, STATUS_NOT_INITIALIZED),
         select(0, STATUS_NOT_INITIALIZED),
         init(0, 0x2C0, STATUS_OK),
         da(0, 0, STATUS_OK, {W(0x2C0, 0x00), W(0x2C1, 0x00)}),
     }},
    {"failed_registration_of_the_other_card",
     {
         init(0, 0x2C0, STATUS_OK),
         init(1, 0x1F0, STATUS_BAD_BASE_ADDRESS),
         dout(0, 0x55, STATUS_OK, {W(0x2CD, 0x55)}),
         select(1, STATUS_NOT_INITIALIZED),
         dout(0, 0x66, STATUS_OK, {W(0x2CD, 0x66)}),
     }},
    {"current_card_deregistered_while_the_other_works",
     {
         init(0, 0x2C0, STATUS_OK),
         init(1, 0x300, STATUS_OK),
         init(1, 0x3F1, STATUS_BAD_BASE_ADDRESS),
         // Card 1 stays current, now not initialised.
         dout(0, 0x01, STATUS_NOT_INITIALIZED),
         select(1, STATUS_NOT_INITIALIZED),
         select(0, STATUS_OK),
         dout(0, 0x02, STATUS_OK, {W(0x2CD, 0x02)}),
     }},
    {"da_channels_and_codes",
     {
         init(0, 0x2C0, STATUS_OK),
         da(5, 4095, STATUS_OK, {W(0x2CA, 0x0F), W(0x2CB, 0xFF)}),
         da(0, 4096, STATUS_OK, {W(0x2C0, 0x10), W(0x2C1, 0x00)}),
         da(2, 0x0ABC, STATUS_OK, {W(0x2C4, 0x0A), W(0x2C5, 0xBC)}),
         da(3, 0xFFFF, STATUS_OK, {W(0x2C6, 0xFF), W(0x2C7, 0xFF)}),
         da(1, 0x0100, STATUS_OK, {W(0x2C2, 0x01), W(0x2C3, 0x00)}),
         da(4, 0x00FF, STATUS_OK, {W(0x2C8, 0x00), W(0x2C9, 0xFF)}),
         da(6, 100, STATUS_BAD_DA_CHANNEL),
         da(-1, 100, STATUS_BAD_DA_CHANNEL),
         da(static_cast<int16_t>(0x8000), 100, STATUS_BAD_DA_CHANNEL),
         da(0x7FFF, 100, STATUS_BAD_DA_CHANNEL),
     }},
    {"digital_ports",
     {
         init(0, 0x2C0, STATUS_OK),
         dout(0, 0x55, STATUS_OK, {W(0x2CD, 0x55)}),
         dout(1, 0xAA, STATUS_OK, {W(0x2CC, 0xAA)}),
         di(0, STATUS_OK, {R(0x2CF, 0xA5)}, 0xA5),
         di(1, STATUS_OK, {R(0x2CE, 0x3C)}, 0x3C),
         di(2, STATUS_BAD_PORT),
         di(-1, STATUS_BAD_PORT),
         dout(2, 0, STATUS_BAD_PORT),
         dout(-1, 0, STATUS_BAD_PORT),
         dout(256, 0, STATUS_BAD_PORT),
     }},
    {"input_bits_out_of_range",
     {
         init(0, 0x2C0, STATUS_OK),
         di_bit(16, STATUS_BAD_DI_BIT),
         di_bit(-1, STATUS_BAD_DI_BIT),
         di_bit(static_cast<int16_t>(0x8000), STATUS_BAD_DI_BIT),
         di_bit(7, STATUS_OK, {R(0x2CF, 0xA5)}, 1),
         di_bit(8, STATUS_OK, {R(0x2CE, 0x3C)}, 0),
     }},
    {"every_input_bit", every_input_bit()},
};

class DriverScenario : public testing::TestWithParam<Scenario> {};

// The child runs the steps and sends its mismatches through a pipe as text; the parent turns them
// into test failures, since a failure recorded in the child would be lost with it.
TEST_P(DriverScenario, GivesStatusesOutArgumentsAndPortAccesses)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end in _exit() and not return from here, or it would go on as a second test
    // runner.
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string report;
        for (const std::string& fault : run_steps(GetParam().steps))
            report += fault + "\n";
        // The exit status tells only whether the report went out whole, 0 or 3. Mismatches travel
        // in the text, so a scenario with wrong steps still ends with 0.
        ssize_t written = ::write(pipe_fds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    // The loop ends when no write end is open, which is why the parent closed its own first.
    // Reading before waiting also matters: a child with a report larger than the pipe holds would
    // block in write() and never end.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A crash in the driver ends the child by a signal and is caught here; an empty report alone
    // would look like success.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the scenario's process did not end normally";

    // ADD_FAILURE() does not stop the test, so every mismatch of the scenario is reported.
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Cards, DriverScenario, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
