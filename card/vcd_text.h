// SPDX-License-Identifier: MIT
// The card's lines over time as a Value Change Dump (IEEE 1364), the text
// that GTKWave, PulseView and sigrok read: one 1-bit wire per line, so that
// every reader takes them (a D/A code is its twelve bits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VcdText {
public:
    // The wires, in order (names such as "di0", "da2_11"), under one scope
    // "pxb7342"; the time unit of the dump (e.g. "1 us"); a comment saying
    // what the dump shows. header() is the text that starts the dump.
    VcdText(std::vector<std::string> wires, std::string unit, std::string comment);
    std::string header(const std::string& date, const std::string& version) const;

    // The values at `time` (in the dump's unit, never earlier than the time
    // before): the text for the wires whose value differs from the one the
    // dump gave them before (all of them the first time); "" when none does.
    // values[n] is wire n's value, 0 or 1.
    std::string at(uint64_t time, const std::vector<bool>& values);
    // Sets values[first] to values[first + count - 1] to bits 0 to count - 1
    // of word.
    static void put_bits(std::vector<bool>& values, std::size_t first, unsigned count, uint32_t word);
    // The end: the time the dump lasts to.
    std::string end(uint64_t time) const;

    std::size_t wires() const { return wires_.size(); }

private:
    std::string code(std::size_t wire) const;

    std::vector<std::string> wires_;
    std::string unit_;
    std::string comment_;
    std::vector<bool> last_;
    bool started_ = false;
    uint64_t last_time_ = 0;
};
