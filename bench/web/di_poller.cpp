// SPDX-License-Identifier: MIT
// The baseline of web_bench.py's idle CPU: a program that looks at the
// inputs of a card every 2 ms through the card API, as a server would that
// does not wait for the card.
//
//   web_di_poller CARD SECONDS
#include <pxb7342/card.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: web_di_poller CARD SECONDS\n");
        return 2;
    }
    pxb7342_card* card = nullptr;
    if (pxb7342_open(argv[1], PXB7342_OPEN_EXISTING, &card) != PXB7342_OK) {
        std::fprintf(stderr, "web_di_poller: %s\n", pxb7342_last_error());
        return 1;
    }
    const long rounds = std::atol(argv[2]) * 500;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long n = 0; n < rounds; ++n) {
        uint16_t word = 0;
        pxb7342_di_read(card, &word);
        next.tv_nsec += 2'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    pxb7342_close(card);
    return 0;
}
