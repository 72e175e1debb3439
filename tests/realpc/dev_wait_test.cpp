// SPDX-License-Identifier: MIT
// The card API's waits on a card opened as "dev", against the real driver in
// the guest: the card at CHANGING_CARD_BASE, whose input port 0 the guest
// changes through /dev/port. The oracles are outside the library: the times
// of the guest's own writes, QEMU's trace of the input port's reads, and
// the guest kernel's counts of the waiter's context switches, CPU time and
// the system call each of its threads sleeps in.

#include "driver_guest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using pxb::realpc::changing_card_accesses;
using pxb::realpc::driver_guest;
using pxb::realpc::eventually;
using pxb::realpc::Guest;
using pxb::realpc::GuestRun;
using pxb::realpc::idle_second;
using pxb::realpc::IdleSecond;
using pxb::realpc::load_driver;
using pxb::realpc::reads_in;
using pxb::realpc::said;
using pxb::realpc::sh;
using pxb::realpc::unload_driver;
using Lines = std::vector<std::string>;

using DriverDevWaits = pxb::realpc::WithTheDriver;

// Input port 1 of the changing card is the UART's modem status.
constexpr const char* CHANGED_WORDS[] = {"0xB001", "0xB003", "0xB002", "0xB000"};
// 30 ms apart, every change is sampled; 0x02 twice is no change.
constexpr const char* CHANGES = "pxb_inputs set 30 0x01 0x03 0x02 0x02 0x00";

struct Waiter {
    const char* name;
    const char* command;  // run as root in the guest, its output to /tmp/NAME.out
    const char* program;  // its process's name
    const char* ready;    // its output holds this once it waits
    bool timed;           // prints "NS 0xWORD" for each return and "wakes N still M" at the end
};

// Each way a C program or the shell waits on the card: the C wait and the
// event descriptor in poll(), which must not return while nothing changes
// (after the four changes, a fifth wait of 2.5 s times out, "quiet"), and
// pxbio watch.
const Waiter WAITERS[] = {
    {"di_wait", "card_waits wait dev 5 2500", "card_waits", "ready 0xB000", true},
    {"event_fd", "card_waits fd dev 5 2500", "card_waits", "ready 0xB000", true},
    {"pxbio_watch", "PXB7342_CARD=dev /opt/pxb/bin/pxbio watch --count 5", "pxbio", "0xB000", false},
};

// Python's wait_di and watch (tests/realpc/card_waits.py).
const Waiter PYTHON_WAITER = {"python",
                              "PYTHONPATH=/opt/pxb/python PXB7342_LIBRARY=/opt/pxb/lib/libpxb7342-core.so.1 "
                              "/usr/bin/python3 -S -B /bin/card_waits.py dev 4 1.5",
                              "python3", "ready 0xB000", true};

long long ns_of(const std::string& line)
{
    long long ns = -1;
    std::sscanf(line.c_str(), "%lld", &ns);
    return ns;
}

std::string word_of(const std::string& line)
{
    const auto at = line.rfind(" 0x");
    return at == std::string::npos ? line : line.substr(at + 1);
}

// The waiters of an idle second: the system calls their threads sleep in
// (sorted; 7: poll, 202: futex) while the library's thread waits in the
// driver's poll(), and how many of them are the caller's own polls.
struct IdleWaiter {
    const char* command;
    const char* program;
    const char* ready;
    const char* polling;
    long caller_polls;
};

const IdleWaiter IDLE_WAITERS[] = {
    {"card_waits wait dev 1 -1", "card_waits", "ready", "7,202,", 0},
    {"card_waits fd dev 1 -1", "card_waits", "ready", "7,7,", 1},
    {"PXB7342_CARD=dev /opt/pxb/bin/pxbio watch", "pxbio", "0x", "7,7,", 1},
};

// The threads in poll() in a list of IdleSecond::syscalls.
long polls_in(const std::string& syscalls)
{
    long polls = 0;
    for (std::size_t at = 0; (at = syscalls.find("7,", at)) != std::string::npos; at += 2)
        polls += at == 0 || syscalls[at - 1] == ',';
    return polls;
}

// An idle second of the waiter, once it is ready; it is ended after it.
IdleSecond idle_second_of(Guest& pc, const IdleWaiter& waiter)
{
    sh(pc, std::string("rm -f /tmp/idle.out; ") + waiter.command + " >/tmp/idle.out 2>&1 &");
    if (!eventually(pc, std::string("grep -q ") + waiter.ready + " /tmp/idle.out"))
        return {};
    sh(pc, "sleep 0.3");
    const IdleSecond idle = idle_second(pc, waiter.program);
    std::printf(
        "realpc: an idle second of %s: %ld context switches, %ld ticks of CPU, threads in system calls "
        "%s, %ld reads of the input port\n",
        waiter.command, idle.switches, idle.ticks, idle.syscalls.c_str(), idle.port_reads);
    sh(pc, std::string("kill $(pidof ") + waiter.program + ") 2>/dev/null; sleep 0.1");
    return idle;
}

// Every waiter on "dev" returns once per change with the new word, never
// before the change's write, and not while nothing changes.
void each_sees_each_change(Guest& pc, const std::vector<Waiter>& waiters)
{
    ASSERT_EQ(load_driver(pc, "io=0x320").status, 0);
    ASSERT_EQ(sh(pc, "pxb_inputs set 0 0x00").status, 0);
    std::string start = "rm -f /tmp/*.out;";
    std::string ready = "true";
    std::string running = "pidof";
    for (const Waiter& w : waiters) {
        start += std::string(" ") + w.command + " >/tmp/" + w.name + ".out 2>&1 &";
        ready += std::string(" && grep -q '") + w.ready + "' /tmp/" + w.name + ".out";
        running += std::string(" ") + w.program;
    }
    sh(pc, start);
    ASSERT_TRUE(eventually(pc, ready)) << said(sh(pc, "tail /tmp/*.out"));
    // Nothing changes for half a second: no waiter returns.
    sh(pc, "sleep 0.5");
    GuestRun set = sh(pc, CHANGES);
    ASSERT_EQ(set.status, 0) << said(set);
    ASSERT_EQ(set.out.size(), 5u);
    ASSERT_TRUE(eventually(pc, "! " + running + " >/dev/null")) << said(sh(pc, "tail /tmp/*.out"));
    // The write times of the four changes (the fourth byte repeats the third).
    const long long written[] = {ns_of(set.out[0]), ns_of(set.out[1]), ns_of(set.out[2]), ns_of(set.out[4])};

    for (const Waiter& w : waiters) {
        SCOPED_TRACE(w.name);
        Lines out = sh(pc, std::string("cat /tmp/") + w.name + ".out").out;
        Lines returns;
        for (const std::string& line : out)
            if (line.find(" 0x") != std::string::npos && !line.starts_with("ready"))
                returns.push_back(line);
        if (!w.timed) {
            // pxbio: the word at the start, then each change.
            ASSERT_EQ(returns.size(), 5u) << said(GuestRun{0, out, {}});
            EXPECT_EQ(word_of(returns[0]), "0xB000");
            returns.erase(returns.begin());
        }
        ASSERT_EQ(returns.size(), 4u) << said(GuestRun{0, out, {}});
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(word_of(returns[i]), CHANGED_WORDS[i]);
            if (w.timed) {
                EXPECT_GE(ns_of(returns[i]), written[i]) << "returned before the change: " << returns[i];
            }
        }
        if (w.timed) {
            EXPECT_EQ(Lines(out.end() - 2, out.end()), (Lines{"quiet", "wakes 4 still 0"}));
        }
    }
    unload_driver(pc);
}

TEST_F(DriverDevWaits, EachWaiterOnDevSeesEachChangeOnce)
{
    each_sees_each_change(driver_guest(), std::vector<Waiter>(std::begin(WAITERS), std::end(WAITERS)));
}

// The same from Python: the first change through card.wait_di, the next
// three through card.watch() (the change's time_ns is no earlier than its
// write), then a wait_di of 1.5 s that times out.
TEST_F(DriverDevWaits, PythonOnDevSeesEachChangeOnce)
{
    Guest& pc = driver_guest();
    if (sh(pc, "[ -x /usr/bin/python3 ] && [ -e /opt/pxb/python/pxb7342/card.py ]").status != 0)
        GTEST_SKIP()
            << "no python3 in the driver's guest (tests/realpc/make-driver-guest.sh puts Debian's there, "
               "with the package, when the build has libpxb7342-core)";
    each_sees_each_change(pc, {PYTHON_WAITER});
}

// A wait on "dev" sleeps in the driver's poll(): over an idle second its
// process is hardly woken (the library's once-a-second look), its watcher
// thread sits in poll, and the card's input port is read only by the
// driver's sampler, once a period (50 ms here), not every millisecond.
TEST_F(DriverDevWaits, AnIdleWaitSleepsInTheDriversPoll)
{
    Guest& pc = driver_guest();
    ASSERT_EQ(load_driver(pc, "io=0x320 poll_us=50000").status, 0);
    for (const IdleWaiter& waiter : IDLE_WAITERS) {
        SCOPED_TRACE(waiter.command);
        const IdleSecond idle = idle_second_of(pc, waiter);
        EXPECT_LE(idle.switches, 20) << "the waiter is woken again and again";
        EXPECT_LE(idle.ticks, 5);
        EXPECT_EQ(idle.syscalls, waiter.polling)
            << "(7: poll, 202: futex) the library's thread is not in poll()";
        // 20 samples a second, and a look of the library's.
        EXPECT_GE(idle.port_reads, 5);
        EXPECT_LE(idle.port_reads, 40) << "the input port is read more often than the driver samples it";
    }
    unload_driver(pc);
}

// A driver that says "readable" at every poll (poll_us=0: no sampling) is
// taken for one without poll(): the wait falls back to looking at the
// inputs every millisecond, and still sees each change without spinning.
TEST_F(DriverDevWaits, WithoutTheDriversSamplingTheWaitLooksEveryMillisecond)
{
    Guest& pc = driver_guest();
    ASSERT_EQ(load_driver(pc, "io=0x320 poll_us=0").status, 0);
    ASSERT_EQ(sh(pc, "pxb_inputs set 0 0x00").status, 0);
    sh(pc, "rm -f /tmp/fallback.out; card_waits wait dev 2 3000 >/tmp/fallback.out 2>&1 &");
    ASSERT_TRUE(eventually(pc, "grep -q ready /tmp/fallback.out"));
    ASSERT_EQ(sh(pc, "pxb_inputs set 30 0x01 0x00").status, 0);
    ASSERT_TRUE(eventually(pc, "grep -q wakes /tmp/fallback.out"));
    Lines out = sh(pc, "cat /tmp/fallback.out").out;
    ASSERT_EQ(out.size(), 4u) << said(GuestRun{0, out, {}});
    EXPECT_EQ(word_of(out[1]), "0xB001");
    EXPECT_EQ(word_of(out[2]), "0xB000");

    for (const IdleWaiter& waiter : IDLE_WAITERS) {
        SCOPED_TRACE(waiter.command);
        const IdleSecond idle = idle_second_of(pc, waiter);
        // Two reads a look, a look a millisecond (TCG's timers are slower).
        EXPECT_GE(idle.port_reads, 200) << "the fallback does not look at the inputs";
        EXPECT_LE(idle.port_reads, 2200);
        EXPECT_LE(idle.ticks, 50) << "the fallback spins";
        // Between its looks the library's thread rests on a futex (or is
        // caught running), never in poll() on the always readable node.
        EXPECT_EQ(polls_in(idle.syscalls), waiter.caller_polls) << idle.syscalls << " (7: poll, 202: futex)";
    }
    unload_driver(pc);
}

}  // namespace
