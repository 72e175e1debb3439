// SPDX-License-Identifier: MIT
// The cost of one call of the card API from C, on a simulated card of the
// benchmark's own: card_call_bench CARD CALLS prints "do_write NS" and
// "di_value NS", nanoseconds per call over CALLS calls.
#include "pxb7342/card.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <typename Call>
double ns_per_call(long calls, Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < calls; ++n)
        call(n);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: card_call_bench CARD CALLS\n");
        return 2;
    }
    const long calls = std::atol(argv[2]);
    pxb7342_card* card = nullptr;
    if (pxb7342_open(argv[1], 0, &card) != PXB7342_OK) {
        std::fprintf(stderr, "card_call_bench: %s\n", pxb7342_last_error());
        return 2;
    }
    int failures = 0;
    const double write =
        ns_per_call(calls, [&](long n) { failures += pxb7342_do_write(card, n & 0xFFFF) != 0; });
    const double read = ns_per_call(calls, [&](long) { failures += pxb7342_di_value(card) < 0; });
    pxb7342_close(card);
    std::printf("do_write %.1f\ndi_value %.1f\n", write, read);
    return failures == 0 ? 0 : 1;
}
