// SPDX-License-Identifier: MIT
// The card API's waits for the inputs, as a program on it uses them, in the
// driver's guest:
//
//   card_waits wait CARD WAKES TIMEOUT_MS
//       opens CARD (e.g. "dev"), reads the inputs, then calls
//       pxb7342_di_wait with the word last seen, WAKES times or until one
//       times out (TIMEOUT_MS; -1: for ever)
//   card_waits fd CARD WAKES TIMEOUT_MS
//       the same through pxb7342_event_fd: poll() on the descriptor, then
//       pxb7342_di_read, WAKES times or until a poll times out
//
// Prints "ready 0xWORD" after the first read, "NS 0xWORD" for each return
// (NS: CLOCK_MONOTONIC when the wait or poll returned), "quiet" when a wait
// timed out, then "wakes N still M" (M: returns that gave the word as it
// was). An error of the library ends it with its code and message.
//
//   card_waits latency CARD CHANGES GAP_US
//       changes the guest's input port 0 (0x32F, through /dev/port) CHANGES
//       times, 3 to 7 GAP_US apart at random, while a thread waits for
//       each change in pxb7342_di_wait; prints "change NS BYTE" (NS just
//       before the write) and "wake NS 0xWORD" lines, as pxb_inputs latency.
#include "input_changes.h"
#include "pxb7342/card.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using pxb::realpc::inputs::now_ns;

int failed(const char* call, int error)
{
    std::printf("error %s %d %s\n", call, error, pxb7342_last_error());
    return 1;
}

int latency(const char* name, long changes, long gap_us)
{
    pxb7342_card* card = nullptr;
    if (int error = pxb7342_open(name, 0, &card); error != PXB7342_OK)
        return failed("open", error);
    const int port = ::open("/dev/port", O_WRONLY | O_CLOEXEC);
    if (port < 0) {
        std::printf("error /dev/port %s\n", std::strerror(errno));
        return 1;
    }
    pxb::realpc::inputs::write_input(port, 0x00);
    uint16_t word = 0;
    pxb7342_di_read(card, &word);
    std::vector<long long> woke;
    std::vector<uint16_t> words;
    int error = PXB7342_OK;
    std::thread waiter([&] {
        for (long i = 0; i < changes; ++i) {
            uint16_t next = 0;
            error = pxb7342_di_wait(card, word, 5'000, &next);
            if (error != PXB7342_OK)
                return;
            woke.push_back(now_ns());
            words.push_back(word = next);
        }
    });
    const std::vector<long long> changed = pxb::realpc::inputs::change_inputs(port, changes, gap_us);
    waiter.join();
    pxb::realpc::inputs::print_latency(changed, woke, words);
    pxb7342_close(card);
    ::close(port);
    if (error != PXB7342_OK)
        return failed("di_wait", error);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 5 ? argv[1] : "";
    if (mode == "latency")
        return latency(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (mode != "wait" && mode != "fd") {
        std::fprintf(stderr,
                     "usage: card_waits wait|fd CARD WAKES TIMEOUT_MS | latency CARD CHANGES GAP_US\n");
        return 2;
    }
    const long wakes_wanted = std::atol(argv[3]);
    const int timeout_ms = std::atoi(argv[4]);
    pxb7342_card* card = nullptr;
    if (int error = pxb7342_open(argv[2], 0, &card); error != PXB7342_OK)
        return failed("open", error);
    uint16_t word = 0;
    if (int error = pxb7342_di_read(card, &word); error != PXB7342_OK)
        return failed("di_read", error);
    const int events = mode == "fd" ? pxb7342_event_fd(card) : -1;
    if (mode == "fd" && events < 0)
        return failed("event_fd", -events);
    std::printf("ready 0x%04X\n", word);
    std::fflush(stdout);

    long wakes = 0, still = 0;
    while (wakes < wakes_wanted) {
        const uint16_t last = word;
        if (mode == "wait") {
            const int error = pxb7342_di_wait(card, last, timeout_ms, &word);
            if (error == PXB7342_TIMEOUT) {
                std::printf("quiet\n");
                break;
            }
            if (error != PXB7342_OK)
                return failed("di_wait", error);
        } else {
            pollfd readable{events, POLLIN, 0};
            const int ready = ::poll(&readable, 1, timeout_ms);
            if (ready == 0) {
                std::printf("quiet\n");
                break;
            }
            if (ready < 0) {
                std::printf("error poll %s\n", std::strerror(errno));
                return 1;
            }
        }
        const long long woke = now_ns();
        if (mode == "fd")
            if (int error = pxb7342_di_read(card, &word); error != PXB7342_OK)
                return failed("di_read", error);
        ++wakes;
        still += word == last;
        std::printf("%lld 0x%04X\n", woke, word);
        std::fflush(stdout);
    }
    std::printf("wakes %ld still %ld\n", wakes, still);
    pxb7342_close(card);
    return 0;
}
