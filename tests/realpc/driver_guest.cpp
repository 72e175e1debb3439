// SPDX-License-Identifier: MIT
#include "driver_guest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace pxb::realpc {

namespace {

// Wraps text in single quotes so the guest's shell takes it literally. A quote inside closes the
// string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

}  // namespace

std::optional<std::string> driver_guest_missing()
{
    if (auto missing = guest_missing())
        return missing;
    if (!std::filesystem::exists(PXB_DRIVER_GUEST_INITRD))
        return std::string("no driver guest ") + PXB_DRIVER_GUEST_INITRD +
               " (the test realpc_DriverModule builds the module for the guest's kernel and makes it)";
    return std::nullopt;
}

GuestRun sh(Guest& pc, const std::string& line)
{
    return pc.run({}, "sh -c " + quoted(line));
}

Guest& driver_guest()
{
    static std::unique_ptr<Guest> guest;
    if (!guest) {
        // Debian's libiio brings ICU's 30 MB of data along.
        guest = std::make_unique<Guest>(GuestInputs::fixed_word, PXB_DRIVER_GUEST_INITRD, 512, true);
        std::printf("realpc: the driver's guest runs on %s\n", guest->accelerator().c_str());
        // The UART at 0x328-0x32f is unbound from the serial driver, and the last grep checks that
        // its ports are free. Then dmesg -c drops the boot's lines, so kernel_log starts after the
        // set-up.
        GuestRun setup =
            sh(*guest, "echo pxb7342:x:1001:user >>/etc/group && "
                       "echo other:x:1002: >>/etc/group && "
                       "echo other:x:1002:1002:other:/tmp:/bin/sh >>/etc/passwd && "
                       "ip link set lo up && "
                       "insmod /lib/modules/industrialio.ko && mkdir -p /run/udev && "
                       "systemd-udevd --daemon && "
                       // The UART of the changing inputs is no serial line here.
                       "for d in /sys/bus/pnp/devices/*; do grep -q 'io 0x328-0x32f' $d/resources && "
                       "echo ${d##*/} >/sys/bus/pnp/drivers/serial/unbind; done; "
                       "! grep -q '0328-032f' /proc/ioports && dmesg -c >/dev/null");
        if (setup.status != 0)
            throw std::runtime_error("the driver's guest did not set up: " +
                                     testing::PrintToString(setup.err));
        guest->writes_since_last_marker();
    }
    return *guest;
}

GuestRun load_driver(Guest& pc, const std::string& parameters)
{
    unload_driver(pc);
    // Kept apart from the settle below, so the caller gets insmod's own status and error text when
    // a load is refused.
    GuestRun run = sh(pc, "insmod /lib/modules/pxb7342.ko " + parameters);
    // The rule has made its changes once udev has handled the events.
    sh(pc, "udevadm settle -t 10");
    return run;
}

void unload_driver(Guest& pc)
{
    // The space in the pattern ends the module's name, so a longer name does not match. With
    // nothing loaded, rmmod is skipped.
    sh(pc, "grep -q '^pxb7342 ' /proc/modules && rmmod pxb7342; udevadm settle -t 10");
}

std::vector<std::string> kernel_log(Guest& pc)
{
    return sh(pc, "dmesg -c").out;
}

std::string said(const GuestRun& run)
{
    return testing::PrintToString(run.out) + testing::PrintToString(run.err) + " status " +
           std::to_string(run.status);
}

bool eventually(Guest& pc, const std::string& condition)
{
    // 200 tries with 0.05 s pauses make the 10 s, plus the time the condition itself takes. It is
    // tested before each pause, so one that already holds returns at once.
    return sh(pc, "for i in $(seq 200); do " + condition + " && exit 0; sleep 0.05; done; exit 1").status ==
           0;
}

std::vector<std::string> changing_card_accesses(Guest& pc)
{
    // Called for the new marker it sets; the accesses returned next are those before that marker.
    pc.writes_since_last_marker();
    return pc.changing_card_accesses_before_last_marker();
}

long reads_in(const std::vector<std::string>& accesses)
{
    return std::count_if(accesses.begin(), accesses.end(), [](const std::string& a) { return a[0] == 'R'; });
}

IdleSecond idle_second(Guest& pc, const std::string& program)
{
    changing_card_accesses(pc);
    // s sums voluntary and involuntary context switches over all threads; t adds user and system
    // time, fields 14 and 15 of stat. Both are sampled around the sleep and subtracted. The paths
    // need pidof to give a single process. Sorting numerically puts 7 before 202, hence "7,202,".
    GuestRun run = sh(pc, "p=$(pidof " + program +
                              ") && s() { cat /proc/$p/task/*/status | awk '/ctxt_switches/ { n += $2 } "
                              "END { print n }'; } && t() { awk '{ print $14 + $15 }' /proc/$p/stat; } && "
                              "a=$(s) && u=$(t) && sleep 1 && b=$(s) && v=$(t) && "
                              "echo $((b - a)) $((v - u)) $(for t in /proc/$p/task/*; do "
                              "cut -d' ' -f1 $t/syscall; done | sort -n | tr '\\n' ,)");
    IdleSecond idle;
    // Read after the run returns, so the count also covers the shell's work around the sleep.
    idle.port_reads = reads_in(changing_card_accesses(pc));
    char calls[64] = {};
    if (run.status == 0 && run.out.size() == 1 &&
        std::sscanf(run.out[0].c_str(), "%ld %ld %63s", &idle.switches, &idle.ticks, calls) == 3)
        idle.syscalls = calls;
    return idle;
}

}  // namespace pxb::realpc
