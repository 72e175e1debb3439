// SPDX-License-Identifier: MIT
// PXBTEST.COM: the loopback self-test on a DOS test station, at 0x2C0. It
// gives the table and the exit status; the reports that need files or a
// card choice are the Linux build's.
#include <stdio.h>
#include <string.h>

#include "loopback_check.h"
#include "pc.h"

namespace {

// Turns the DOS command tail into a repeat count and a D/A flag, runs the loopback test with them,
// then passes the filled report to the table printer and to the exit-status function. The
// loopback_ functions defined before main give output, clock, keyboard and stop request their DOS
// form. The words main compares are pointers into the global tail, which next_word cuts up in
// place. Help or a bad argument ends the program before the test starts.
const uint32_t MAX_REPEAT = 100000000;

const char USAGE[] = "usage: PXBTEST [--repeat N] [--da]\n";

const char HELP[] = "The self-test of a PXB-7342 at 0x2C0 fitted with a loopback plug:\n"
                    "patterns on the outputs, read back through the inputs, a verdict per bit.\n"
                    "  --repeat N  runs the patterns N times (1-100000000)\n"
                    "  --da        asks for the meter readings of the D/A channels (y/n)\n"
                    "Exit status: 0 every check passed, 1 a fault was found, 2 the test could\n"
                    "not run. --json, --junit and --card are served by the Linux build.\n";

char tail[128];
LoopbackReport report;

// The clock, from DOS's time of day (the BIOS timer's 55 ms ticks), and
// carried over midnight.
const uint32_t HUNDREDTHS_A_DAY = 24UL * 60 * 60 * 100;
uint32_t clock_us;
uint32_t clock_last;  // the time of day at the last reading, in hundredths
// False until the first reading, which only sets the starting point and returns 0.
bool clock_read;

uint32_t time_of_day_hundredths()
{
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
    dos_get_time(&hour, &minute, &second, &hundredths);
    return ((static_cast<uint32_t>(hour) * 60 + minute) * 60 + second) * 100 + hundredths;
}

// The next word of the command tail, NUL-terminated in place; 0 at the end.
char* next_word(char** cursor)
{
    char* p = *cursor;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0')
        return 0;
    char* word = p;
    while (*p != '\0' && *p != ' ' && *p != '\t')
        ++p;
    // The blank after the word becomes its NUL and the cursor moves past it. After the last word
    // the cursor stays on the tail's own NUL, so the next call returns 0.
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return word;
}

bool parse_count(const char* text, uint32_t* count)
{
    uint32_t n = 0;
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        // The limit is tested before the multiplication: n is at most 10000000 here, so n * 10 + 9
        // is at most 100000009 and fits in 32 bits. The exact range is checked after the loop.
        if (*text < '0' || *text > '9' || n > MAX_REPEAT / 10)
            return false;
        n = n * 10 + static_cast<uint32_t>(*text - '0');
    }
    *count = n;
    return n >= 1 && n <= MAX_REPEAT;
}

bool starts_with(const char* text, const char* start)
{
    while (*start != '\0' && *text == *start) {
        ++text;
        ++start;
    }
    return *start == '\0';
}

bool linux_only(const char* word)
{
    return strcmp(word, "--json") == 0 || strcmp(word, "--junit") == 0 || strcmp(word, "--card") == 0 ||
           starts_with(word, "--card=");
}

}  // namespace

bool loopback_stop_requested(void)
{
    // No stop is ever requested this way on DOS; Ctrl-C and Esc are seen while
    // loopback_read_yes_no waits for a key.
    return false;
}

void loopback_say(const char* text)
{
    printf("%s", text);
}

uint32_t loopback_clock_us(void)
{
    const uint32_t now = time_of_day_hundredths();
    if (clock_read) {
        // A time of day below the last one means midnight has passed: from 8639990 to 10 is 10 +
        // 8640000 - 8639990 = 20 hundredths, or 200000 microseconds. This needs readings less than
        // a day apart.
        const uint32_t passed = now >= clock_last ? now - clock_last : now + HUNDREDTHS_A_DAY - clock_last;
        // The sum wraps at 2^32 microseconds, about 71 minutes.
        clock_us += passed * 10000;
    }
    clock_read = true;
    clock_last = now;
    return clock_us;
}

int loopback_read_yes_no(void)
{
    for (;;) {
        uint8_t c = dos_read_char_noecho();
        // The second byte of an extended key must be read away, or its scan code could pass for a
        // letter.
        if (c == 0) {
            dos_read_char_noecho();  // the scan code of an extended key
            continue;
        }
        if (c == 3 || c == 27)  // Ctrl-C, Esc
            return -1;
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N')
            return c == 'y' || c == 'Y' ? 1 : 0;
    }
}

int main()
{
    uint32_t repeat = 1;
    bool ask_da = false;
    dos_get_command_tail(tail, sizeof tail);
    char* cursor = tail;
    for (char* word = next_word(&cursor); word != 0; word = next_word(&cursor)) {
        if (strcmp(word, "--help") == 0 || strcmp(word, "/?") == 0) {
            printf("%s%s", USAGE, HELP);
            return 0;
        }
        if (strcmp(word, "--da") == 0) {
            ask_da = true;
        } else if (strcmp(word, "--repeat") == 0) {
            char* count = next_word(&cursor);
            if (count == 0 || !parse_count(count, &repeat)) {
                printf("PXBTEST: --repeat needs a count 1-100000000\n");
                return 2;
            }
        } else if (linux_only(word)) {
            printf("PXBTEST: %s is not available on DOS: the Linux build of pxbtest has it\n", word);
            return 2;
        } else {
            printf("PXBTEST: unknown argument %s\n%s", word, USAGE);
            return 2;
        }
    }
    if (run_loopback_test(card_facts::DEFAULT_BASE, repeat, ask_da, &report) == LOOPBACK_STOPPED) {
        printf("PXBTEST: stopped; outputs and D/A channels set to 0\n");
        return 2;
    }
    print_loopback_table(&report);
    return loopback_exit_status(&report);
}
