// SPDX-License-Identifier: MIT
// The baseline of the MQTT agent's idle cost: a program that watches the
// inputs as one would without the card API's events, reading them every
// 2 ms (a poll() timeout) through the card API and printing a change.
//
//   api_poller CARD [MS]
#include <pxb7342/card.h>

#include <cstdio>
#include <cstdlib>

#include <poll.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: api_poller CARD [MS]\n");
        return 2;
    }
    const int interval = argc > 2 ? std::atoi(argv[2]) : 2;
    pxb7342_card* card = nullptr;
    if (pxb7342_open(argv[1], PXB7342_OPEN_EXISTING, &card) != PXB7342_OK) {
        std::fprintf(stderr, "api_poller: %s\n", pxb7342_last_error());
        return 2;
    }
    uint16_t last = 0;
    pxb7342_di_read(card, &last);
    for (;;) {
        poll(nullptr, 0, interval);
        uint16_t word = 0;
        if (pxb7342_di_read(card, &word) != PXB7342_OK)
            break;
        if (word != last) {
            std::printf("0x%04X\n", word);
            std::fflush(stdout);
            last = word;
        }
    }
    pxb7342_close(card);
    return 1;
}
