// SPDX-License-Identifier: MIT
// The card API's wait on a card opened as "dev", in the driver's QEMU guest
// (not a timed test): the delay from a change of the inputs to the return
// of pxb7342_di_wait, when the wait sleeps in the driver's poll() (at two
// sampling periods) and when it falls back to looking every millisecond
// (the driver loaded with poll_us=0, whose node is always readable); beside
// them, as the baseline of the same run, a bare poll() on the node. Then an
// idle second of each waiter: its context switches and the reads of the
// input port in QEMU's trace.
//
// Usage: dev_wait_bench [CHANGES]   (default 300 per row)
// The inputs change through the guest's UART scratch register (see
// tests/realpc/guest.h, CHANGING_CARD_BASE), 3 to 7 ms apart at random.

#include "delays.h"
#include "driver_guest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using pxb::realpc::Guest;
using pxb::realpc::GuestRun;
using pxb::realpc::sh;

// min, p50, p90, p99, max of the delays in µs, and how many there were.
struct Spread {
    std::vector<double> at;  // the five figures
    std::size_t count = 0;
};

Spread spread(std::vector<double> us)
{
    Spread s;
    s.count = us.size();
    if (us.empty())
        return s;
    std::sort(us.begin(), us.end());
    for (std::size_t per_cent : {0, 50, 90, 99, 100})
        s.at.push_back(pxb::bench::percentile(us, per_cent));
    return s;
}

// Each change's delay to the first wake-up after it and before the next
// change (a change without one is not counted: see "of N").
Spread delays(const GuestRun& run)
{
    const pxb::bench::Stamps stamps = pxb::bench::stamps(run);
    return spread(pxb::bench::delays_us(stamps.changed, stamps.woke));
}

void row(const std::string& driver, const std::string& waiter, const Spread& s, int changes)
{
    std::printf("%-14s %-34s", driver.c_str(), waiter.c_str());
    for (double v : s.at)
        std::printf(" %7.0f", v);
    std::printf("   (%zu of %d)\n", s.count, changes);
}

// An idle second of a waiter started in the background.
void idle_row(Guest& pc, const std::string& driver, const std::string& waiter, const std::string& command,
              const std::string& program)
{
    sh(pc, "rm -f /tmp/idle.out; " + command +
               " >/tmp/idle.out 2>&1 & "
               "for i in $(seq 100); do grep -q ready /tmp/idle.out && break; sleep 0.05; done; sleep 0.3");
    const pxb::realpc::IdleSecond idle = pxb::realpc::idle_second(pc, program);
    sh(pc, "kill $(pidof " + program + ") 2>/dev/null; sleep 0.1");
    std::printf("%-14s %-34s idle 1 s: %5ld context switches, %3ld ticks of CPU, %5ld reads of the port\n",
                driver.c_str(), waiter.c_str(), idle.switches, idle.ticks, idle.port_reads);
}

}  // namespace

int main(int argc, char** argv)
{
    if (auto missing = pxb::realpc::driver_guest_missing()) {
        std::fprintf(stderr, "dev_wait_bench: %s\n", missing->c_str());
        return 77;
    }
    const int changes = argc > 1 ? std::atoi(argv[1]) : 300;
    Guest& pc = pxb::realpc::driver_guest();
    std::printf("dev_wait_bench: guest on %s, %d changes per row, delays in us\n", pc.accelerator().c_str(),
                changes);
    std::printf("%-14s %-34s %7s %7s %7s %7s %7s\n", "driver", "change to", "min", "p50", "p90", "p99",
                "max");
    const std::string n = std::to_string(changes);
    struct Load {
        const char* parameters;
        const char* name;
        bool node_polls;
    };
    for (const Load& load :
         {Load{"poll_us=1000", "poll_us=1000", true}, Load{"poll_us=250", "poll_us=250", true},
          Load{"poll_us=0", "poll_us=0", false}}) {
        if (pxb::realpc::load_driver(pc, std::string("io=0x320 ") + load.parameters).status != 0) {
            std::fprintf(stderr, "dev_wait_bench: the driver did not load\n");
            return 1;
        }
        if (load.node_polls)
            row(load.name, "poll() on the node (baseline)",
                delays(sh(pc, "pxb_inputs latency /dev/pxb7342-0 " + n + " 1000")), changes);
        row(load.name,
            load.node_polls ? "pxb7342_di_wait on dev (poll)" : "pxb7342_di_wait on dev (1 ms look)",
            delays(sh(pc, "card_waits latency dev " + n + " 1000")), changes);
    }
    for (const Load& load :
         {Load{"poll_us=1000", "poll_us=1000", true}, Load{"poll_us=0", "poll_us=0", false}}) {
        pxb::realpc::load_driver(pc, std::string("io=0x320 ") + load.parameters);
        idle_row(pc, load.name,
                 load.node_polls ? "pxb7342_di_wait on dev (poll)" : "pxb7342_di_wait (1 ms look)",
                 "card_waits wait dev 1 -1", "card_waits");
    }
    pxb::realpc::unload_driver(pc);
    return 0;
}
