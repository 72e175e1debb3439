// SPDX-License-Identifier: MIT
// The changing inputs of the driver's guest, as its programs pxb_inputs and
// card_waits change them: input port 0 (0x32F) written through /dev/port.
#pragma once

#include <cstdio>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace pxb::realpc::inputs {

constexpr off_t INPUT_PORT_0 = 0x32F;

inline long long now_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Writes `value` to input port 0 through `port`, /dev/port open for writing.
inline bool write_input(int port, unsigned char value)
{
    return ::pwrite(port, &value, 1, INPUT_PORT_0) == 1;
}

// Changes input port 0 `changes` times, 3 to 7 `gap_us` apart at random (the
// same series on every run), to 0x01, 0x00, 0x01...; returns the
// CLOCK_MONOTONIC time just before each write.
inline std::vector<long long> change_inputs(int port, long changes, long gap_us)
{
    std::mt19937 random(7342);
    std::uniform_int_distribution<long> phase(3 * gap_us, 7 * gap_us);
    std::vector<long long> changed;
    for (long i = 0; i < changes; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        changed.push_back(now_ns());
        write_input(port, static_cast<unsigned char>(i % 2 ? 0x00 : 0x01));
    }
    return changed;
}

// A latency run's lines: "change NS BYTE" for each change of change_inputs,
// then "wake NS 0xWORD" for each wake-up and the word it read.
template <class Word>
void print_latency(const std::vector<long long>& changed, const std::vector<long long>& woke,
                   const std::vector<Word>& words)
{
    for (std::size_t i = 0; i < changed.size(); ++i)
        std::printf("change %lld 0x%02X\n", changed[i], i % 2 ? 0x00 : 0x01);
    for (std::size_t i = 0; i < woke.size(); ++i)
        std::printf("wake %lld 0x%04X\n", woke[i], static_cast<unsigned>(words[i]));
}

}  // namespace pxb::realpc::inputs
