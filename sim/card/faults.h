// SPDX-License-Identifier: MIT
// Faults a broken card could have, as the simulated card applies them at the
// bus: what a program reads from the input ports, what the output lines
// carry, which writes a D/A channel takes, and whether the card answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sim {

inline constexpr std::size_t MAX_FAULTS = 16;

enum class FaultKind : uint8_t { di_stuck = 1, do_stuck, di_short, da_dead, absent };

// di-stuck/do-stuck: first = bit, second = value (0 or 1); di-short: the two
// bits, first < second; da-dead: first = channel; absent: neither.
struct Fault {
    FaultKind kind = FaultKind::absent;
    uint8_t first = 0;
    uint8_t second = 0;
    bool operator==(const Fault&) const = default;
};

// A fault from its words on the command line ("di-stuck", "3", "1"), or
// a one-line reason why they are not one.
std::variant<Fault, std::string> parse_fault(std::span<const std::string> words);

// "di-stuck 3 1", the fault as it is typed.
std::string fault_text(const Fault& fault);
// {"kind":"di-stuck","bit":3,"value":1}
std::string fault_json(const Fault& fault);
// "input bit 3 stuck at 1": what the fault does, for people.
std::string fault_description(const Fault& fault);

// What a set of faults does to an access.
struct FaultEffects {
    uint16_t di_stuck_low = 0;   // input bits that read 0
    uint16_t di_stuck_high = 0;  // input bits that read 1
    uint16_t do_stuck_low = 0;   // output lines held at 0
    uint16_t do_stuck_high = 0;  // output lines held at 1
    // Groups of input lines shorted together (each two bits or more).
    std::array<uint16_t, 8> di_shorts{};
    uint8_t da_dead = 0;  // bit n: channel n ignores writes
    bool absent = false;

    uint16_t output_lines(uint16_t latch) const
    {
        return static_cast<uint16_t>((latch & ~do_stuck_low) | do_stuck_high);
    }
    // The input word a program reads when the lines carry `lines`.
    uint16_t input_word(uint16_t lines) const;
};

FaultEffects effects_of(std::span<const Fault> faults);

// The packed form kept in the card's shared memory.
inline uint32_t pack_fault(const Fault& f)
{
    return uint32_t{static_cast<uint8_t>(f.kind)} | uint32_t{f.first} << 8 | uint32_t{f.second} << 16;
}
inline Fault unpack_fault(uint32_t word)
{
    return {static_cast<FaultKind>(word & 0xFF), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word >> 16)};
}
// Whether a packed word holds a fault that parse_fault could have made.
bool valid_fault(const Fault& fault);

}  // namespace sim
