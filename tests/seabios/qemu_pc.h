// SPDX-License-Identifier: MIT
// A PC under QEMU with its own firmware (SeaBIOS, the VGA BIOS), booted from
// a disk image of the test loader (loader.S) and one .COM program: keys go in
// through the monitor (QMP send-key), memory comes back through pmemsave,
// the port accesses of 0x2B0-0x2CF through QEMU's trace of I/O regions, and
// the program's exit status through the isa-debug-exit device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos_suite.h"

namespace pxb::seabios {

// qemu-system-x86_64 (or -i386) on PATH.
std::optional<std::string> find_qemu();

// "kvm" where /dev/kvm opens and runs real-mode code on the processor
// (AMD SVM, Intel with unrestricted guests), else "tcg"; PXB_QEMU_ACCEL=tcg
// or kvm chooses. An emulated real mode (nested or paravirtual KVM) is
// slower than TCG and stops at the first x87 instruction.
std::string accelerator();

struct PcRun {
    bool finished = false;  // the program ended and QEMU exited through isa-debug-exit
    std::string failure;    // why not
    int exit_status = -1;
    dos::FinalScreen screen;
    dos::PortTrace trace;  // canonical form (dos::canonical_trace)
    // With as_asked: page 0 at each ask for a key (loader_protocol.h), and
    // how many of the keys the program asked for before its end.
    std::vector<std::string> key_screens;
    size_t keys_asked = 0;
    std::vector<size_t> key_marks;  // accesses before each ask (dos::canonical_trace)
};

// Boots the image, types the keys one at a time (each once the BIOS buffer
// is empty, checking the word the BIOS stores for it), waits for the
// program's end, then reads the screen and the cursor and lets the loader
// end the run.
// With as_asked each key goes in only once the program asks for it, the
// screen of each ask is kept, and a program that ends before it has asked for
// all the keys ends the run as it would otherwise.
PcRun run_on_pc(const std::string& qemu, const std::string& image, const std::vector<uint16_t>& keys,
                bool as_asked = false);

// The names QEMU gives the keys pressed together for the BIOS keyboard word
// `word` (dos::key), modifiers first.
std::optional<std::vector<std::string>> qemu_key_names(uint16_t word);

}  // namespace pxb::seabios
