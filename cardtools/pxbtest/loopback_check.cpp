// SPDX-License-Identifier: MIT
#include "loopback_check.h"

#include <stdio.h>

#include "cardio.h"
#include "da_scale.h"

// Writes test words to the outputs, reads them back through the inputs and judges each bit from
// the pairs. In run_loopback_test every run goes through run_patterns, which fills the samples,
// diagnose_run, which turns them into one verdict per bit, and add_run, which folds the verdicts
// into the report. start_report has to come first, as the later steps only add to what is there.
// The D/A codes follow the last run, and every way out passes leave_card_at_zero. Samples and
// verdicts sit in static arrays, so one test at a time can run.
const char* const LOOPBACK_PATTERN_NAMES[LOOPBACK_PATTERNS] = {
    "all-0", "all-1", "walking-1", "walking-0", "0x5555", "0xAAAA",
};

const uint16_t LOOPBACK_DA_TEST_CODES[LOOPBACK_DA_CODES] = {0, 2048, 4095};

namespace {

// What a meter shows for each test code: code x 5 V / 4095, to 1 mV.
const char* const DA_TEST_VOLTS[LOOPBACK_DA_CODES] = {"0.000", "2.501", "5.000"};
// 2048 x 5000 / 4095 is 2500.6, shown as 2.501 V. A change of the scale stops the build here until
// the texts are changed too.
static_assert(card_facts::da_millivolts(0) == 0 && card_facts::da_millivolts(2048) == 2501 &&
                  card_facts::da_millivolts(4095) == 5000,
              "the volts shown are those of the D/A scale");

// Both input bytes at 0xFF. One such read proves nothing, as all-1 gives it on a good card;
// diagnose_run wants it in every sample.
const uint16_t NO_CARD_WORD = 0xFFFF;

// Port 0 carries bits 0-7 and port 1 bits 8-15. Both are written before either is read, so that a
// short between the two halves is seen with the whole word in place.
uint16_t write_and_read(uint16_t word)
{
    _7342_DO(0, static_cast<uint8_t>(word & 0xFF));
    _7342_DO(1, static_cast<uint8_t>(word >> 8));
    // Starting at 0xFF, a read that stores nothing counts as no card, not as zeros.
    uint8_t low = 0xFF;
    uint8_t high = 0xFF;
    _7342_DI(0, &low);
    _7342_DI(1, &high);
    return static_cast<uint16_t>(high << 8 | low);
}

int bit_of(uint16_t word, int bit)
{
    return (word >> bit) & 1;
}

// The bits that pull `bit` along: with a wired OR it reads 1 when one of
// them alone is 1 (walking 1), with a wired AND it reads 0 when one of them
// alone is 0 (walking 0).
uint16_t partners(const LoopbackSample samples[], int bit, LoopbackPattern pattern, int follows)
{
    // Looks only at samples of the one walking pattern, where a single line differs from the other
    // fifteen and a change can be put down to it.
    uint16_t mask = 0;
    for (int i = 0; i < LOOPBACK_SAMPLES; ++i) {
        const LoopbackSample& s = samples[i];
        if (s.pattern != pattern)
            continue;
        // The moved line as a single 1: walking-0 word 0xFFF7 becomes 0x0008, bit 3. The cast
        // drops the upper bits that ~ sets in an int; with them the comparison below would never
        // match.
        int moved = pattern == PATTERN_WALKING_1 ? s.written : static_cast<uint16_t>(~s.written);
        for (int other = 0; other < LOOPBACK_BITS; ++other) {
            // With bits 2 and 5 in a wired OR, the word 0x0020 makes bit 2 read 1, so bit 5 enters
            // the mask of bit 2.
            if (other != bit && moved == 1 << other && bit_of(s.read, bit) == follows)
                mask = static_cast<uint16_t>(mask | 1 << other);
        }
    }
    return mask;
}

// Whether the bit reads, in every sample, the AND (or OR) of itself and the
// partner bits as written.
bool follows_wired(const LoopbackSample samples[], int bit, uint16_t group, bool wired_and)
{
    // partners leaves the bit itself out, but its own line drives the short as well.
    group = static_cast<uint16_t>(group | 1 << bit);
    for (int i = 0; i < LOOPBACK_SAMPLES; ++i) {
        uint16_t lines = static_cast<uint16_t>(samples[i].written & group);
        // For group 0x0024 and written 0x0020 a wired OR expects 1, a wired AND 0.
        int expected = wired_and ? lines == group : lines != 0;
        if (bit_of(samples[i].read, bit) != expected)
            return false;
    }
    return true;
}

// Tries the verdicts from the simplest on: pass, stuck, short, and faulty for what is left.
void diagnose_bit(const LoopbackSample samples[], int bit, BitReport* report)
{
    bool always_0 = true;
    bool always_1 = true;
    uint8_t failed = 0;
    for (int i = 0; i < LOOPBACK_SAMPLES; ++i) {
        int got = bit_of(samples[i].read, bit);
        always_0 = always_0 && got == 0;
        always_1 = always_1 && got == 1;
        // The bit number is the pattern's enum value: a wrong read in walking-1 (2) sets 0x04.
        if (got != bit_of(samples[i].written, bit))
            failed = static_cast<uint8_t>(failed | 1 << samples[i].pattern);
    }
    report->failed_patterns = failed;
    report->shorted_with = 0;
    if (failed == 0) {
        report->status = BIT_PASS;
        return;
    }
    // Has to come before the search for partners: a bit stuck at 1 reads 1 for every walking 1, so
    // all fifteen others would look like partners, the all-0 sample would then contradict the OR,
    // and the bit would end as faulty.
    if (always_0 || always_1) {
        report->status = always_0 ? BIT_STUCK_0 : BIT_STUCK_1;
        return;
    }
    uint16_t or_group = partners(samples, bit, PATTERN_WALKING_1, 1);
    uint16_t and_group = partners(samples, bit, PATTERN_WALKING_0, 0);
    report->status = BIT_FAULTY;
    // A short needs partners of one kind only, and all 36 samples must agree with it; otherwise
    // the bit stays BIT_FAULTY.
    if (or_group != 0 && and_group == 0 && follows_wired(samples, bit, or_group, false)) {
        report->status = BIT_SHORT;
        report->shorted_with = or_group;
    } else if (and_group != 0 && or_group == 0 && follows_wired(samples, bit, and_group, true)) {
        report->status = BIT_SHORT;
        report->shorted_with = and_group;
    }
}

void add_run(LoopbackReport* report, const BitReport run_bits[])
{
    bool run_failed = false;
    for (int bit = 0; bit < LOOPBACK_BITS; ++bit) {
        BitReport& total = report->bits[bit];
        const BitReport& run = run_bits[bit];
        if (run.status == BIT_PASS) {
            // A pass never replaces an earlier fault, it only lifts BIT_UNTESTED.
            if (total.status == BIT_UNTESTED)
                total.status = BIT_PASS;
            continue;
        }
        run_failed = true;
        // The first fault keeps its status and mask. Stuck-0 in run 1 and a short in run 2 give
        // stuck-0 with failed_runs 2 and the patterns of both.
        if (total.status == BIT_PASS || total.status == BIT_UNTESTED) {
            total.status = run.status;
            total.shorted_with = run.shorted_with;
        }
        total.failed_patterns = static_cast<uint8_t>(total.failed_patterns | run.failed_patterns);
        ++total.failed_runs;
    }
    if (run_failed)
        ++report->failed_runs;
}

void start_report(LoopbackReport* report, uint16_t base)
{
    report->base = base;
    // Changed only at the end of a finished test, so after LOOPBACK_STOPPED it says nothing.
    report->result = RESULT_PASS;
    report->runs = 0;
    report->failed_runs = 0;
    report->absent_runs = 0;
    for (int bit = 0; bit < LOOPBACK_BITS; ++bit) {
        BitReport& b = report->bits[bit];
        b.status = BIT_UNTESTED;
        b.shorted_with = 0;
        b.failed_patterns = 0;
        b.failed_runs = 0;
    }
    report->da = DA_NOT_CHECKED;
    for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch) {
        report->da_channels[ch] = DA_NOT_CHECKED;
        report->da_us[ch] = 0;
    }
    for (int p = 0; p < LOOPBACK_PATTERNS; ++p)
        report->pattern_us[p] = 0;
}

uint32_t microseconds_since(uint32_t start)
{
    // Unsigned subtraction survives one wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32. Spans
    // must stay below 2^32 us, about 71 minutes.
    return static_cast<uint32_t>(loopback_clock_us() - start);
}

// Each channel at each test code; with ask, the technician confirms what the
// meter shows. The channel is at 0 whenever a text goes out (a DOS program
// can be ended by Ctrl-C there). False when the test is to stop.
bool test_da(LoopbackReport* report, bool ask)
{
    for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch) {
        int16_t channel = static_cast<int16_t>(ch);
        const uint32_t started = loopback_clock_us();
        for (int c = 0; c < LOOPBACK_DA_CODES; ++c) {
            // Without questions the codes go out back to back and the channel stays
            // DA_NOT_CHECKED.
            if (!ask) {
                _7342_DA(channel, LOOPBACK_DA_TEST_CODES[c]);
                continue;
            }
            if (loopback_stop_requested())
                return false;
            char question[80];
            snprintf(question, sizeof question, "D/A CH.%02d at code %u: does the meter read %s V? (y/n) ",
                     ch, LOOPBACK_DA_TEST_CODES[c], DA_TEST_VOLTS[c]);
            loopback_say(question);
            _7342_DA(channel, LOOPBACK_DA_TEST_CODES[c]);
            int answer = loopback_read_yes_no();
            _7342_DA(channel, 0);
            loopback_say(answer < 0 ? "\n" : answer ? "y\n" : "n\n");
            if (answer < 0)
                return false;
            // One "n" settles the channel: a "y" at a later code does not undo it.
            if (report->da_channels[ch] != DA_FAILED)
                report->da_channels[ch] = answer ? DA_CONFIRMED : DA_FAILED;
        }
        // Without questions the channel still holds 4095 here.
        _7342_DA(channel, 0);
        report->da_us[ch] += microseconds_since(started);
    }
    if (ask) {
        report->da = DA_CONFIRMED;
        for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch) {
            if (report->da_channels[ch] == DA_FAILED)
                report->da = DA_FAILED;
        }
    }
    return true;
}

}  // namespace

void run_patterns(LoopbackSample samples[LOOPBACK_SAMPLES], uint64_t pattern_us[LOOPBACK_PATTERNS])
{
    // Nothing checks n against the array: the patterns below must add up to LOOPBACK_SAMPLES.
    int n = 0;
    auto take = [&](LoopbackPattern pattern, uint16_t word) {
        samples[n].pattern = pattern;
        samples[n].written = word;
        samples[n].read = write_and_read(word);
        ++n;
    };
    // A pattern of one word, or the walking patterns' sixteen.
    auto timed = [&](LoopbackPattern pattern, uint16_t word) {
        const uint32_t started = loopback_clock_us();
        if (pattern == PATTERN_WALKING_1 || pattern == PATTERN_WALKING_0) {
            for (int bit = 0; bit < LOOPBACK_BITS; ++bit)
                take(pattern, static_cast<uint16_t>(pattern == PATTERN_WALKING_1 ? 1 << bit : ~(1 << bit)));
        } else {
            take(pattern, word);
        }
        pattern_us[pattern] += microseconds_since(started);
    };
    timed(PATTERN_ALL_0, 0x0000);
    timed(PATTERN_ALL_1, 0xFFFF);
    timed(PATTERN_WALKING_1, 0);
    timed(PATTERN_WALKING_0, 0);
    timed(PATTERN_5555, 0x5555);
    timed(PATTERN_AAAA, 0xAAAA);
}

bool diagnose_run(const LoopbackSample samples[LOOPBACK_SAMPLES], BitReport bits[LOOPBACK_BITS])
{
    bool answered = false;
    for (int i = 0; i < LOOPBACK_SAMPLES; ++i)
        answered = answered || samples[i].read != NO_CARD_WORD;
    // Leaves before any bit is judged, as an absent card would otherwise show as sixteen bits
    // stuck at 1.
    if (!answered)
        return false;
    for (int bit = 0; bit < LOOPBACK_BITS; ++bit) {
        diagnose_bit(samples, bit, &bits[bit]);
        bits[bit].failed_runs = bits[bit].status == BIT_PASS ? 0 : 1;
    }
    return true;
}

void leave_card_at_zero(void)
{
    _7342_DO(0, 0);
    _7342_DO(1, 0);
    for (int ch = 0; ch < LOOPBACK_DA_CHANNELS; ++ch)
        _7342_DA(static_cast<int16_t>(ch), 0);
}

LoopbackEnd run_loopback_test(uint16_t base, uint32_t runs, bool ask_da, LoopbackReport* report)
{
    static LoopbackSample samples[LOOPBACK_SAMPLES];
    static BitReport run_bits[LOOPBACK_BITS];
    start_report(report, base);
    // Every later access names card 0, so this has to precede the first pattern.
    _7342_Init(0, static_cast<int16_t>(base));
    for (uint32_t run = 0; run < runs; ++run) {
        if (loopback_stop_requested()) {
            leave_card_at_zero();
            return LOOPBACK_STOPPED;
        }
        run_patterns(samples, report->pattern_us);
        ++report->runs;
        if (diagnose_run(samples, run_bits)) {
            add_run(report, run_bits);
        } else {
            // Counts as failed but skips add_run, so the bits stay untested if no run is answered.
            ++report->absent_runs;
            ++report->failed_runs;
        }
    }
    leave_card_at_zero();
    // One answered run is enough. With runs at 0 this is false, and the result is RESULT_NO_CARD.
    bool card_answered = report->absent_runs < report->runs;
    // An absent card still gets the codes written, but nobody is asked about its voltages.
    if (!test_da(report, ask_da && card_answered)) {
        leave_card_at_zero();
        return LOOPBACK_STOPPED;
    }
    leave_card_at_zero();
    // Comes first because absent runs are in failed_runs too; a card that answered only in some
    // runs gets RESULT_FAIL.
    if (!card_answered)
        report->result = RESULT_NO_CARD;
    else if (report->failed_runs != 0 || report->da == DA_FAILED)
        report->result = RESULT_FAIL;
    return LOOPBACK_DONE;
}

int loopback_exit_status(const LoopbackReport* report)
{
    return report->result == RESULT_PASS ? 0 : 1;
}

const char* bit_status_name(BitStatus status)
{
    switch (status) {
    case BIT_PASS:
        return "pass";
    case BIT_STUCK_0:
        return "stuck-0";
    case BIT_STUCK_1:
        return "stuck-1";
    case BIT_SHORT:
        return "short";
    case BIT_FAULTY:
        return "faulty";
    case BIT_UNTESTED:
        break;
    }
    // Outside the switch, without a default, so that a compiler can warn of a status with no name.
    return "untested";
}
