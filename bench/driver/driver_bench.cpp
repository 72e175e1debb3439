// SPDX-License-Identifier: MIT
// The pxb7342 driver's input events in its QEMU guest (not a timed test):
// the delay from a change of the inputs to the gpiomon event and to the
// poll() wake-up on /dev/pxb7342-N, against the sampling period poll_us
// (an edge waits half a period on average for its sample), and the guest's
// CPU time with events wanted and with none, at each period, in one run.
//
// Usage: driver_bench [CHANGES]   (default 200 changes per period)
// The inputs change through the guest's UART scratch register (see
// tests/realpc/guest.h, CHANGING_CARD_BASE), at random phases 3 to 7
// periods apart.

#include "delays.h"
#include "driver_guest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pxb::realpc::Guest;
using pxb::realpc::GuestRun;
using pxb::realpc::sh;

struct Spread {
    double mean = 0, median = 0, p95 = 0;
    std::size_t count = 0;
};

Spread spread(std::vector<double> values)
{
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    for (double v : values)
        s.mean += v;
    s.mean /= static_cast<double>(values.size());
    s.median = pxb::bench::percentile(values, 50);
    s.p95 = pxb::bench::percentile(values, 95);
    return s;
}

// The guest's CPU time over `seconds` as a share of one CPU: busy jiffies
// (all but idle and iowait) over all, from /proc/stat.
double busy_share(Guest& pc, const std::string& seconds)
{
    GuestRun run = sh(pc, "head -n 1 /proc/stat; sleep " + seconds + "; head -n 1 /proc/stat");
    if (run.out.size() != 2)
        return -1;
    auto parse = [](const std::string& line, long long& busy, long long& all) {
        std::istringstream in(line.substr(3));
        long long v = 0;
        busy = all = 0;
        for (int field = 0; in >> v; ++field) {
            all += v;
            if (field != 3 && field != 4)
                busy += v;
        }
    };
    long long b0, a0, b1, a1;
    parse(run.out[0], b0, a0);
    parse(run.out[1], b1, a1);
    return a1 > a0 ? static_cast<double>(b1 - b0) / static_cast<double>(a1 - a0) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (auto missing = pxb::realpc::driver_guest_missing()) {
        std::fprintf(stderr, "driver_bench: %s\n", missing->c_str());
        return 77;
    }
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    Guest& pc = pxb::realpc::driver_guest();
    std::printf("driver_bench: guest on %s, %d changes per period\n", pc.accelerator().c_str(), changes);
    std::printf("%8s  %-22s %9s %9s %9s %6s\n", "poll_us", "change to", "mean us", "median", "p95", "mean/T");
    for (int period : {1000, 5000}) {
        if (pxb::realpc::load_driver(pc, "io=0x320 poll_us=" + std::to_string(period)).status != 0) {
            std::fprintf(stderr, "driver_bench: the driver did not load\n");
            return 1;
        }
        sh(pc, "pxb_inputs set 0 0x00; rm -f /tmp/bench.mon");
        sh(pc, "gpiomon --num-events=" + std::to_string(changes) +
                   " -F '%e %o %s %n' pxb7342-0 0 >/tmp/bench.mon 2>&1 & "
                   "for i in $(seq 100); do gpioinfo pxb7342-0 | grep -q gpiomon && break; sleep 0.05; done");
        GuestRun run = sh(pc, "pxb_inputs latency /dev/pxb7342-0 " + std::to_string(changes) + " " +
                                  std::to_string(period));
        sh(pc,
           "for i in $(seq 100); do pidof gpiomon >/dev/null || break; sleep 0.05; done; killall gpiomon");
        const pxb::bench::Stamps stamps = pxb::bench::stamps(run);
        std::vector<long long> event;
        for (const std::string& line : sh(pc, "cat /tmp/bench.mon").out) {
            long long s = 0, n = 0;
            int rising = 0, offset = 0;
            if (std::sscanf(line.c_str(), "%d %d %lld %lld", &rising, &offset, &s, &n) == 4)
                event.push_back(s * 1'000'000'000LL + n);
        }
        // Each change's delay: to the first event or wake-up after it and
        // before the next change (a change without one is counted missing).
        auto delays = [&](const std::vector<long long>& after) {
            return spread(pxb::bench::delays_us(stamps.changed, after));
        };
        for (auto [what, s] : {std::pair{"gpiomon event (stamp)", delays(event)},
                               std::pair{"poll() wake-up", delays(stamps.woke)}}) {
            std::printf("%8d  %-22s %9.0f %9.0f %9.0f %6.2f   (%zu of %d)\n", period, what, s.mean, s.median,
                        s.p95, s.mean / period, s.count, changes);
        }
        // CPU: nobody waiting, then a line's events wanted (no change).
        double idle = busy_share(pc, "5");
        sh(pc, "gpiomon pxb7342-0 0 >/dev/null 2>&1 & sleep 0.3");
        double wanted = busy_share(pc, "5");
        sh(pc, "killall gpiomon; sleep 0.2");
        std::printf(
            "%8d  guest CPU busy: %.2f %% with no event wanted, %.2f %% with a line's events wanted\n",
            period, idle * 100, wanted * 100);
    }
    pxb::realpc::unload_driver(pc);
    return 0;
}
