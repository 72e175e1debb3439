// SPDX-License-Identifier: MIT
// The changing inputs of the driver's guest, and a waiter on them:
//
//   pxb_inputs set GAP_MS BYTE...
//       writes each BYTE (0xNN) to port 0x32F (the guest's changing input
//       port 0) through /dev/port, GAP_MS apart; prints "NS BYTE" for each,
//       NS the CLOCK_MONOTONIC time just before the write (a waiter may
//       well wake before the writer has returned from it).
//   pxb_inputs wait NODE WAKES TIMEOUT_MS
//       reads the input word of NODE (two bytes at offset 14), then waits in
//       poll() for it to be readable and reads it again, WAKES times or
//       until a wait times out; prints "ready 0xWORD" after the first read,
//       "NS 0xWORD" for each wake-up (NS the time poll() returned), then
//       "wakes N still M" (M: wake-ups that found the word as it was).
//   pxb_inputs latency NODE CHANGES PERIOD_US
//       changes port 0x32F CHANGES times at random phases of the sampling
//       period while a thread waits in poll() on NODE; prints
//       "change NS BYTE" and "wake NS 0xWORD" lines.

#include "input_changes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using pxb::realpc::inputs::now_ns;
using pxb::realpc::inputs::write_input;

int open_or_die(const char* path, int flags)
{
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "pxb_inputs: %s: %s\n", path, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

int read_word(int node)
{
    unsigned char bytes[2] = {};
    if (::pread(node, bytes, 2, 14) != 2)
        return -1;
    return bytes[0] << 8 | bytes[1];
}

int set(int argc, char** argv)
{
    const int gap_ms = std::atoi(argv[2]);
    const int port = open_or_die("/dev/port", O_WRONLY);
    for (int i = 3; i < argc; ++i) {
        if (i > 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        const auto value = static_cast<unsigned char>(std::strtoul(argv[i], nullptr, 0));
        const long long writing = now_ns();
        if (!write_input(port, value)) {
            std::perror("pxb_inputs: /dev/port");
            return 1;
        }
        std::printf("%lld 0x%02X\n", writing, value);
    }
    return 0;
}

int wait(char** argv)
{
    const int node = open_or_die(argv[2], O_RDONLY);
    const long wakes_wanted = std::atol(argv[3]);
    const int timeout_ms = std::atoi(argv[4]);
    int word = read_word(node);
    std::printf("ready 0x%04X\n", static_cast<unsigned>(word));
    std::fflush(stdout);
    long wakes = 0, still = 0;
    while (wakes < wakes_wanted) {
        pollfd readable{node, POLLIN, 0};
        int ready = ::poll(&readable, 1, timeout_ms);
        if (ready <= 0)
            break;
        const long long woke = now_ns();
        ++wakes;
        const int next = read_word(node);
        if (next < 0)
            return 1;
        still += next == word;
        word = next;
        std::printf("%lld 0x%04X\n", woke, static_cast<unsigned>(word));
        std::fflush(stdout);
    }
    std::printf("wakes %ld still %ld\n", wakes, still);
    return 0;
}

int latency(char** argv)
{
    const int node = open_or_die(argv[2], O_RDONLY);
    const int port = open_or_die("/dev/port", O_WRONLY);
    const long changes = std::atol(argv[3]);
    const long period_us = std::atol(argv[4]);
    std::vector<long long> woke;
    std::vector<int> words;
    woke.reserve(static_cast<std::size_t>(changes));
    std::thread waiter([&] {
        read_word(node);
        for (long i = 0; i < changes; ++i) {
            pollfd readable{node, POLLIN, 0};
            if (::poll(&readable, 1, 5'000) != 1)
                return;
            woke.push_back(now_ns());
            words.push_back(read_word(node));
        }
    });
    const std::vector<long long> changed = pxb::realpc::inputs::change_inputs(port, changes, period_us);
    waiter.join();
    pxb::realpc::inputs::print_latency(changed, woke, words);
    return woke.size() == changed.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "set") == 0)
        return set(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "wait") == 0)
        return wait(argv);
    if (argc == 5 && std::strcmp(argv[1], "latency") == 0)
        return latency(argv);
    std::fprintf(stderr, "usage: pxb_inputs set GAP_MS BYTE... | wait NODE WAKES TIMEOUT_MS | "
                         "latency NODE CHANGES PERIOD_US\n");
    return 2;
}
