// SPDX-License-Identifier: MIT
// Seeded random key walks through the five programs: the keys are drawn with
// weights that follow the screen the program is in, so that a walk goes deep
// (pxbutil's D/A channels to full scale, to zero and against the clamp), and
// the same program, seed, length and key set always give the same walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxb::walks {

struct WalkSpec {
    std::string program;  // pxbcal, dademo, dodemo, didemo, pxbutil
    uint64_t seed = 0;
    int length = 0;             // keys in all, the ending keys included
    bool outside_keys = false;  // also keys the program does not bind
};

std::vector<uint16_t> make_walk(const WalkSpec& plan);

// A key's name as a person reads it ("PgUp", "Alt+X", "','"), and a walk as
// one line of names.
std::string key_name(uint16_t word);
std::string describe_walk(const std::vector<uint16_t>& keys);

// The keys that no program binds, which some walks mix in, and the PC the
// Linux host gives them as. F11 and F12 reach the program as the extended
// keyboard's words on SeaBIOS and on the Linux host; DOSBox's keyboard
// service takes them on a plain read (interrupt 16h AH=00h) and drops them,
// so the walk DOSBox runs leaves them out.
enum class Follows { every_pc, seabios };
struct OutsideKey {
    uint16_t word;
    Follows follows;
};
const std::vector<OutsideKey>& outside_keys();
bool dosbox_drops(uint16_t word);

}  // namespace pxb::walks
