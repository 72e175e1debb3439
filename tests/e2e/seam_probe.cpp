// SPDX-License-Identifier: MIT
// A program that drives the host through the seam alone, for the host's
// end-to-end tests. The first argument picks what it does:
//
//   draw [START END [ROW COL]]  a known pattern (below), cursor shape
//                               START/END (default 6/7) at (ROW, COL)
//                               (default 24, 0); then waits for a key:
//                               'e' ends with dos_exit(5), any other key
//                               returns 0 from main
//   keys N [LOG]   reads N keys with bios_read_key, shows each word in hex
//                  and appends it to the file LOG ("XXXX" per line)
//   chars N [LOG]  the same with dos_read_char_noecho ("XX" per line)
//   live [LOG]     a loop of dos_input_ready and screen writes with no pause;
//                  keys are read as they come and logged; Esc ends it
//   crash KIND     shows "crash ready", waits for a key, then crashes:
//                  segv (bad pointer), abort, or heap (a read past the end
//                  of a heap block, which only a sanitizer notices; the
//                  probe then ends with status 3)
//   bus KIND       puts a bus of its own on the port bus whose fault claim
//                  takes faults in one page of a file the probe maps; shows
//                  "bus ready", waits for a key, empties the file and reads
//                  the page (claimed: the read is retried on fresh memory,
//                  "bus claimed" shows and a key ends the probe with status
//                  0) or a page elsewhere, which nobody claims (unclaimed)
//   bell           shows "bell ready", rings the bell, waits for a key
//   stdout-only    writes one line to standard output and ends with status 1
//                  without any video call
//   gap MICROS     before its first frame: "gap one" at (0, 0), port reads
//                  for MICROS microseconds with no drawing, then "gap ready"
//                  at (1, 0); waits for a key
//   rest           shows "rest ready", then calls dos_input_ready for
//                  300 ms with nothing changing and no key, and shows how
//                  many calls it made as "checks=N" at (1, 0); waits for a
//                  key
//
// The draw pattern: code n (0-255) in cell n (rows 0-3) in attribute 7;
// attribute a (0-255) at (5 + a / 16, a % 16) with code 0x41 + a % 16;
// "draw ready" at (22, 0) in 7 and "mode=M" (the video mode) at (23, 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "host.h"
#include "pc.h"

namespace {

void put_text(uint8_t row, uint8_t col, const char* text, uint8_t attr)
{
    for (; *text; ++text, ++col) {
        bios_set_cursor_position(0, row, col);
        bios_write_char_attr(0, static_cast<uint8_t>(*text), attr, 1);
    }
}

void clear_screen()
{
    bios_set_cursor_position(0, 0, 0);
    bios_write_char_attr(0, ' ', 7, 2000);
}

int number(const char* s, int fallback)
{
    return s ? std::atoi(s) : fallback;
}

void log_line(const char* path, const char* text)
{
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fputs(text, f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

void show_word(int n, uint16_t word, const char* log)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", word);
    log_line(log, hex);
    put_text(static_cast<uint8_t>(1 + (n / 16) % 24), static_cast<uint8_t>((n % 16) * 5), hex, 7);
    char count[16];
    std::snprintf(count, sizeof count, "n=%d", n + 1);
    put_text(0, 12, count, 7);
}

int draw(int argc, char** argv)
{
    clear_screen();
    for (int code = 0; code < 256; ++code) {
        bios_set_cursor_position(0, static_cast<uint8_t>(code / 80), static_cast<uint8_t>(code % 80));
        bios_write_char_attr(0, static_cast<uint8_t>(code), 7, 1);
    }
    for (int attr = 0; attr < 256; ++attr) {
        bios_set_cursor_position(0, static_cast<uint8_t>(5 + attr / 16), static_cast<uint8_t>(attr % 16));
        bios_write_char_attr(0, static_cast<uint8_t>(0x41 + attr % 16), static_cast<uint8_t>(attr), 1);
    }
    put_text(22, 0, "draw ready", 7);
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode=%d", bios_get_video_mode());
    put_text(23, 0, mode, 7);
    bios_set_cursor_shape(static_cast<uint8_t>(number(argc > 2 ? argv[2] : nullptr, 6)),
                          static_cast<uint8_t>(number(argc > 3 ? argv[3] : nullptr, 7)));
    bios_set_cursor_position(0, static_cast<uint8_t>(number(argc > 4 ? argv[4] : nullptr, 24)),
                             static_cast<uint8_t>(number(argc > 5 ? argv[5] : nullptr, 0)));
    if ((bios_read_key() & 0xFF) == 'e')
        dos_exit(5);
    return 0;
}

int keys(int argc, char** argv)
{
    int count = number(argc > 2 ? argv[2] : nullptr, 1);
    const char* log = argc > 3 ? argv[3] : nullptr;
    clear_screen();
    put_text(0, 0, "keys ready", 7);
    for (int n = 0; n < count; ++n)
        show_word(n, bios_read_key(), log);
    return 0;
}

int chars(int argc, char** argv)
{
    int count = number(argc > 2 ? argv[2] : nullptr, 1);
    const char* log = argc > 3 ? argv[3] : nullptr;
    clear_screen();
    put_text(0, 0, "chars ready", 7);
    for (int n = 0; n < count; ++n) {
        uint8_t c = dos_read_char_noecho();
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", c);
        log_line(log, hex);
        put_text(static_cast<uint8_t>(1 + (n / 16) % 24), static_cast<uint8_t>((n % 16) * 5), hex, 7);
    }
    return 0;
}

int live(int argc, char** argv)
{
    const char* log = argc > 2 ? argv[2] : nullptr;
    clear_screen();
    put_text(0, 0, "live ready", 7);
    unsigned pass = 0;
    int n = 0;
    for (;;) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%08u", pass++ / 64);
        put_text(24, 0, counter, 7);
        if (dos_input_ready()) {
            uint16_t word = bios_read_key();
            show_word(n++, word, log);
            if (word == 0x011B)
                return 0;
        }
    }
}

int crash(int argc, char** argv)
{
    const char* kind = argc > 2 ? argv[2] : "segv";
    clear_screen();
    put_text(0, 0, "crash ready", 7);
    bios_set_cursor_shape(15, 0);
    bios_read_key();
    if (std::strcmp(kind, "abort") == 0)
        std::abort();
    if (std::strcmp(kind, "heap") == 0) {
        const size_t size = std::strlen(kind) + 12;  // out of the compiler's sight
        volatile char* block = static_cast<char*>(std::malloc(size));
        const int beyond = block[size];
        std::free(const_cast<char*>(block));
        return beyond == 12345 ? 4 : 3;
    }
    volatile int* nowhere = nullptr;
    return *nowhere;
}

// The page the probe's own bus claims faults in.
void* claimable_page = nullptr;
constexpr size_t PAGE = 4096;

bool claim_fault(const void* address)
{
    char* page = static_cast<char*>(claimable_page);
    const char* at = static_cast<const char*>(address);
    if (page == nullptr || at < page || at >= page + PAGE)
        return false;
    return mmap(page, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == page;
}

uint8_t no_card_read(uint16_t)
{
    return 0xFF;
}

void no_card_write(uint16_t, uint8_t) {}

char* file_page()
{
    const int fd = memfd_create("seam-probe-bus", 0);
    if (fd < 0 || ftruncate(fd, PAGE) != 0)
        return nullptr;
    void* page = mmap(nullptr, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED || ftruncate(fd, 0) != 0)  // every access faults from here on
        return nullptr;
    close(fd);
    return static_cast<char*>(page);
}

int bus(int argc, char** argv)
{
    const bool claimed = argc > 2 && std::strcmp(argv[2], "claimed") == 0;
    host_use_port_backend({no_card_read, no_card_write, claim_fault});
    char* mine = file_page();
    char* elsewhere = file_page();
    if (mine == nullptr || elsewhere == nullptr)
        return 6;
    claimable_page = mine;
    clear_screen();
    put_text(0, 0, "bus ready", 7);
    bios_read_key();
    volatile char* page = claimed ? mine : elsewhere;
    const char value = page[100];
    put_text(1, 0, value == 0 ? "bus claimed" : "bus strange", 7);
    bios_read_key();
    return 0;
}

int bell()
{
    clear_screen();
    put_text(0, 0, "bell ready", 7);
    bios_set_cursor_position(0, 10, 10);
    bios_teletype(7, 0);
    bios_read_key();
    return 0;
}

int gap(int argc, char** argv)
{
    const auto pause = std::chrono::microseconds(number(argc > 2 ? argv[2] : nullptr, 5000));
    clear_screen();
    put_text(0, 0, "gap one", 7);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < pause)
        port_in(0x2CE);
    put_text(1, 0, "gap ready", 7);
    bios_read_key();
    return 0;
}

int rest()
{
    clear_screen();
    put_text(0, 0, "rest ready", 7);
    const auto start = std::chrono::steady_clock::now();
    int checks = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        if (dos_input_ready())
            return 7;  // no key was typed
        ++checks;
    }
    char text[24];
    std::snprintf(text, sizeof text, "checks=%d", checks);
    put_text(1, 0, text, 7);
    bios_read_key();
    return 0;
}

int stdout_only()
{
    static const char line[] = "stdout only\n";
    dos_write_stdout(line, sizeof line - 1);
    dos_exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "draw") == 0)
        return draw(argc, argv);
    if (std::strcmp(mode, "keys") == 0)
        return keys(argc, argv);
    if (std::strcmp(mode, "chars") == 0)
        return chars(argc, argv);
    if (std::strcmp(mode, "live") == 0)
        return live(argc, argv);
    if (std::strcmp(mode, "crash") == 0)
        return crash(argc, argv);
    if (std::strcmp(mode, "bell") == 0)
        return bell();
    if (std::strcmp(mode, "bus") == 0)
        return bus(argc, argv);
    if (std::strcmp(mode, "gap") == 0)
        return gap(argc, argv);
    if (std::strcmp(mode, "rest") == 0)
        return rest();
    if (std::strcmp(mode, "stdout-only") == 0)
        stdout_only();
    std::fprintf(stderr, "seam_probe: unknown mode '%s'\n", mode);
    return 64;
}
