// SPDX-License-Identifier: MIT
// The keys typed into the five programs by the suites that compare a DOS
// build with the Linux build (DOSBox, SeaBIOS under QEMU), and the D/A codes
// that pxbutil's single-precision voltages give in the 80-bit format.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "dos_suite.h"

namespace pxb::dos {

using Keys = std::vector<uint16_t>;

struct ProgramCase {
    const char* name;
    const char* program;
    Keys keys;
    int exit_status;
    bool needs_x87 = false;  // D/A arithmetic: DOSBox needs its i386 build
    bool on_seabios = true;  // the QEMU suite leaves out the others
};

inline const Keys ENTER_FUNCTION_TESTING = {key::F3};
inline const Keys TO_DA_PANEL = {key::TAB};
inline const Keys QUIT_FROM_TESTING = {key::ESC, key::ESC};

inline const ProgramCase PROGRAM_CASES[] = {
    {"PxbcalSpaces", "pxbcal", repeated(key::SPACE, 5), 0},
    {"PxbcalAnyKeys", "pxbcal", {key::F3, key::ESC, key::ENTER, key::TAB, key::character('a')}, 0},
    {"DademoToTheEnd", "dademo", {key::ENTER, key::F3, key::SPACE}, 0},
    {"DademoEscAtStep1", "dademo", {key::ESC}, 1, false, false},
    {"DademoEscAtStep2", "dademo", {key::SPACE, key::ESC}, 1},
    {"DademoEscAtTheLastWait", "dademo", {key::SPACE, key::SPACE, key::ESC}, 0},
    {"DodemoToTheEnd", "dodemo", {key::SPACE, key::TAB, key::ENTER}, 0},
    {"DodemoEscAtStep1", "dodemo", {key::ESC}, 1},
    {"DodemoEscAtStep2", "dodemo", {key::ENTER, key::ESC}, 1, false, false},
    {"DidemoSpace", "didemo", {key::SPACE}, 0},
    {"DidemoEsc", "didemo", {key::ESC}, 0},
    {"PxbutilQuitAtTheMenu", "pxbutil", {key::ESC}, 0, false, false},
    {"PxbutilOtherKeysAtTheMenu", "pxbutil", {key::F1, key::ENTER, key::character('x'), key::ESC}, 0},
    {"PxbutilOutputBits", "pxbutil",
     ENTER_FUNCTION_TESTING +
         Keys{key::SPACE, key::DOWN, key::PGUP, key::DOWN, key::DOWN, key::PGDN, key::END, key::SPACE,
              key::HOME, key::UP, key::SPACE} +
         QUIT_FROM_TESTING,
     0},
    {"PxbutilVoltages", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL +
         Keys{key::PGUP, key::PGUP, key::INS, key::DOWN, key::PGUP, key::DEL, key::DOWN, key::PGDN, key::UP,
              key::INS, key::LEFT} +
         QUIT_FROM_TESTING,
     0, true},
    {"PxbutilTwoVisits", "pxbutil",
     ENTER_FUNCTION_TESTING + Keys{key::SPACE, key::RIGHT, key::PGUP, key::ESC} + ENTER_FUNCTION_TESTING +
         Keys{key::TAB, key::INS} + QUIT_FROM_TESTING,
     0, true},
    // The QEMU suite has these three as codes (CODE_CASES) only.
    {"PxbutilFiftyPgUp", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL + repeated(key::PGUP, 50) + QUIT_FROM_TESTING, 0, true, false},
    {"PxbutilFiftyOnePgUp", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL + repeated(key::PGUP, 51) + QUIT_FROM_TESTING, 0, true, false},
    {"PxbutilHundredIns", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL + repeated(key::INS, 100) + QUIT_FROM_TESTING, 0, true, false},
    {"PxbutilDownToZeroAndUpToFull", "pxbutil",
     ENTER_FUNCTION_TESTING + TO_DA_PANEL + repeated(key::PGDN, 3) + repeated(key::DEL, 2) +
         repeated(key::PGUP, 60) + repeated(key::INS, 3) + QUIT_FROM_TESTING,
     0, true},
};

inline void PrintTo(const ProgramCase& c, std::ostream* out)
{
    *out << c.name << " (" << c.keys.size() << " keys)";
}

// Steps on the D/A panel, and the code they leave on channel 1: ports 0x2C0
// (high byte) and 0x2C1 (low byte).
struct CodeCase {
    const char* name;
    Keys steps;
    uint16_t code;
};

inline const CodeCase CODE_CASES[] = {
    {"FiftyPgUp", repeated(key::PGUP, 50), 4094},
    {"FiftyOnePgUp", repeated(key::PGUP, 51), 4095},
    {"HundredIns", repeated(key::INS, 100), 818},
};

inline void PrintTo(const CodeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The keys of a code case: into the D/A panel, the steps, out again.
inline Keys keys_of(const CodeCase& c)
{
    return ENTER_FUNCTION_TESTING + TO_DA_PANEL + c.steps + QUIT_FROM_TESTING;
}

// The channel-1 code last written in a trace, or -1.
inline int last_code(const PortTrace& trace)
{
    std::vector<uint8_t> high = writes_to(trace, 0x2C0);
    std::vector<uint8_t> low = writes_to(trace, 0x2C1);
    if (high.empty() || low.empty())
        return -1;
    return high.back() << 8 | low.back();
}

}  // namespace pxb::dos
