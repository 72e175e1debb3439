// SPDX-License-Identifier: MIT
// What a program did to its simulated card, read from the card itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pxb::test {

// Every logged bus access of the card, as "W 0x2CA 0x0F" / "R 0x2CF 0xFF".
std::vector<std::string> bus_trace(const std::string& card);
// Only the writes.
std::vector<std::string> bus_writes(const std::string& card);
// The six D/A codes the card puts out now.
std::array<uint16_t, 6> da_codes(const std::string& card);
uint16_t output_word(const std::string& card);
// Sets the input word as from a switch box (switches wiring).
void set_input_switches(const std::string& card, uint16_t word);

// Outputs and inputs 0, log empty, as after switching the PC off and on.
void power_cycle(const std::string& card);

// The writes of _7342_DA(channel, code) for channels 0-5 at base 0x2C0.
std::vector<std::string> all_channels_writes(uint16_t code);

}  // namespace pxb::test
