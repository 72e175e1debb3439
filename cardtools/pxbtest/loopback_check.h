// SPDX-License-Identifier: MIT
// The loopback self-test of a card fitted with a loopback plug (output bit n
// wired to input bit n): test patterns on the sixteen outputs, read back
// through the inputs, and a diagnosis per bit. Plain procedures over static
// data, so that the same core runs on Linux and as a DOS program.
#pragma once

#include <stdint.h>

#include "card_facts.h"

enum {
    LOOPBACK_BITS = 16,
    LOOPBACK_DA_CHANNELS = card_facts::DA_CHANNELS,
    LOOPBACK_PATTERNS = 6,
    LOOPBACK_SAMPLES = 36,  // words written per run: 1 + 1 + 16 + 16 + 1 + 1
    LOOPBACK_DA_CODES = 3,
};

enum LoopbackPattern : uint8_t {
    PATTERN_ALL_0,
    PATTERN_ALL_1,
    PATTERN_WALKING_1,
    PATTERN_WALKING_0,
    PATTERN_5555,
    PATTERN_AAAA,
};

// "all-0", "all-1", "walking-1", "walking-0", "0x5555", "0xAAAA".
extern const char* const LOOPBACK_PATTERN_NAMES[LOOPBACK_PATTERNS];
// The codes written to every D/A channel: 0, 2048, 4095.
extern const uint16_t LOOPBACK_DA_TEST_CODES[LOOPBACK_DA_CODES];

enum BitStatus : uint8_t {
    BIT_PASS,
    BIT_STUCK_0,
    BIT_STUCK_1,
    BIT_SHORT,     // follows the bits of shorted_with (wired AND or OR)
    BIT_FAULTY,    // reads wrong in a way that is neither stuck nor shorted
    BIT_UNTESTED,  // no card answered in any run
};

enum LoopbackResult : uint8_t { RESULT_PASS, RESULT_FAIL, RESULT_NO_CARD };

enum DaCheck : uint8_t { DA_NOT_CHECKED, DA_CONFIRMED, DA_FAILED };

// One word written to the outputs and the word the inputs gave back.
struct LoopbackSample {
    uint16_t written;
    uint16_t read;
    LoopbackPattern pattern;
};

struct BitReport {
    BitStatus status;         // the first fault found, over all runs
    uint16_t shorted_with;    // a mask of bits, for BIT_SHORT
    uint8_t failed_patterns;  // bit p set: read wrong in pattern p
    uint32_t failed_runs;     // runs in which this bit read wrong
};

struct LoopbackReport {
    uint16_t base;
    LoopbackResult result;
    uint32_t runs;
    uint32_t failed_runs;  // runs with a fault, absent card included
    uint32_t absent_runs;  // runs in which no card answered
    BitReport bits[LOOPBACK_BITS];
    DaCheck da;  // over all channels
    DaCheck da_channels[LOOPBACK_DA_CHANNELS];
    // Microseconds of loopback_clock_us spent on each pattern's writes and
    // reads over all runs, and on each D/A channel (its codes, and with the
    // questions the technician's answers).
    uint64_t pattern_us[LOOPBACK_PATTERNS];
    uint64_t da_us[LOOPBACK_DA_CHANNELS];
};

enum LoopbackEnd { LOOPBACK_DONE, LOOPBACK_STOPPED };

// Supplied by each front end:
// whether the user asked to stop (checked between runs and before questions);
bool loopback_stop_requested(void);
// a text for the technician (a question, the answer given);
void loopback_say(const char* text);
// a y/n key of the technician: 1 yes, 0 no, -1 none came (the test stops);
int loopback_read_yes_no(void);
// a clock that only goes forward, in microseconds, wrapping at 2^32 (only
// differences of two readings are used).
uint32_t loopback_clock_us(void);

// Registers card 0 at base, runs the patterns `runs` times, writes the D/A
// test codes (asking the technician to confirm each reading when ask_da),
// and leaves the card at zero. LOOPBACK_STOPPED when a stop was asked for or
// a question went unanswered (the card is left at zero then too).
LoopbackEnd run_loopback_test(uint16_t base, uint32_t runs, bool ask_da, LoopbackReport* report);

// The patterns once on card 0: what each written word read back as; the
// time each pattern took is added to pattern_us.
void run_patterns(LoopbackSample samples[LOOPBACK_SAMPLES], uint64_t pattern_us[LOOPBACK_PATTERNS]);

// The diagnosis of one run's samples. False when no card answered (every
// read 0xFF whatever was written); bits is then left as it was.
bool diagnose_run(const LoopbackSample samples[LOOPBACK_SAMPLES], BitReport bits[LOOPBACK_BITS]);

// Outputs 0 and every D/A channel at code 0 on card 0.
void leave_card_at_zero(void);

// The report for a person: one line per bit, the failures first.
void print_loopback_table(const LoopbackReport* report);

// 0 when every check passed, 1 when a fault was found (no card included).
int loopback_exit_status(const LoopbackReport* report);

// "pass", "stuck-0", "stuck-1", "short", "faulty", "untested".
const char* bit_status_name(BitStatus status);
