// SPDX-License-Identifier: MIT
// The self-test's report for a person, the same on Linux and DOS.
#include "loopback_check.h"

#include <stdio.h>

namespace {

// Prints a finished LoopbackReport to standard output and changes nothing in it.
// print_loopback_table sets the order and writes the heading and the totals, and print_bit_line
// writes one line for each bit it is given. The report must come from a test that ran to its end,
// since the result is printed as it stands.
void print_bit_line(const LoopbackReport* report, int bit)
{
    const BitReport& b = report->bits[bit];
    printf("bit %02d  ", bit);
    switch (b.status) {
    case BIT_PASS:
        printf("pass");
        break;
    case BIT_STUCK_0:
        printf("FAIL  stuck at 0");
        break;
    case BIT_STUCK_1:
        printf("FAIL  stuck at 1");
        break;
    case BIT_SHORT:
        printf("FAIL  shorted to bit");
        // A mask of 0x0024 prints " 02 05".
        for (int other = 0; other < LOOPBACK_BITS; ++other) {
            if (b.shorted_with & 1 << other)
                printf(" %02d", other);
        }
        break;
    case BIT_FAULTY:
        printf("FAIL  reads wrong in");
        for (int p = 0; p < LOOPBACK_PATTERNS; ++p) {
            // The names are indexed by pattern number, so 0x0C prints " walking-1 walking-0".
            if (b.failed_patterns & 1 << p)
                printf(" %s", LOOPBACK_PATTERN_NAMES[p]);
        }
        break;
    case BIT_UNTESTED:
        printf("untested");
        break;
    }
    // With a single run the count would always be 1 of 1. The casts make %lu right whether
    // uint32_t is an int or a long on the platform.
    if (b.status != BIT_PASS && b.status != BIT_UNTESTED && report->runs > 1)
        printf(", in %lu of %lu runs", static_cast<unsigned long>(b.failed_runs),
               static_cast<unsigned long>(report->runs));
    printf("\n");
}

}  // namespace

void print_loopback_table(const LoopbackReport* report)
{
    printf("PXB-7342 loopback self-test at 0x%03X, %lu run%s\n", report->base,
           static_cast<unsigned long>(report->runs), report->runs == 1 ? "" : "s");
    if (report->result == RESULT_NO_CARD) {
        printf("no card answers at 0x%03X\n", report->base);
        printf("result: NO CARD\n");
        // The bits are all untested and no D/A question was asked, so there is nothing more to
        // show.
        return;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int bit = 0; bit < LOOPBACK_BITS; ++bit) {
            // Pass 0 takes the bits that did not pass, pass 1 the others, so each bit is printed
            // once and in rising order within its group.
            if ((report->bits[bit].status == BIT_PASS) == (pass == 1))
                print_bit_line(report, bit);
        }
    }
    if (report->absent_runs != 0)
        printf("no card answered in %lu of %lu runs\n", static_cast<unsigned long>(report->absent_runs),
               static_cast<unsigned long>(report->runs));
    if (report->da == DA_NOT_CHECKED) {
        printf("D/A CH.00-CH.05 written 0, 2048 and 4095: not checked (they cannot be read back)\n");
    } else {
        // Once the overall check is set, every channel has had its answers, so what is not
        // confirmed has failed.
        for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch)
            printf("D/A CH.%02d  %s\n", ch, report->da_channels[ch] == DA_CONFIRMED ? "confirmed" : "FAIL");
    }
    if (report->runs > 1)
        printf("failed runs: %lu of %lu\n", static_cast<unsigned long>(report->failed_runs),
               static_cast<unsigned long>(report->runs));
    // RESULT_NO_CARD has returned above, which leaves two results.
    printf("result: %s\n", report->result == RESULT_PASS ? "PASS" : "FAIL");
}
