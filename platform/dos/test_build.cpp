// SPDX-License-Identifier: MIT
// The test build of the DOS platform. It saves the program's port accesses
// in PORTS.TRC at exit, one line each ("W 2C0 0F", "R 2CF FF"; a run of
// reads between two writes keeps each port/value pair once, since the number
// of polling passes depends on speed), and it feeds the keys of KEYS.BIN
// (16-bit words, low byte first) into the BIOS keyboard buffer one by one as
// the program waits for them: the buffer itself holds only 15. Before each
// key it feeds, it appends text page 0 (4000 bytes, B800:0000) to KEYSCR.BIN:
// the screen as the program asks for that key, and marks the place in
// PORTS.TRC with a line "K".
#include <stdio.h>

#include "dos_file.h"
#include "intcall.h"
#include "test_hooks.h"

namespace {

struct PortRecord {
    PortAccess access;
    uint8_t value;
    uint16_t port;
};

const uint16_t MAX_RECORDS = 2000;
PortRecord records[MAX_RECORDS];
uint16_t record_count;
uint16_t reads_start;  // first record after the last write
uint16_t records_lost;

const uint16_t MAX_KEYS = 2048;
uint16_t keys[MAX_KEYS];
uint16_t key_count;
uint16_t next_key;
bool keys_loaded;

int32_t screens_handle = -1;  // KEYSCR.BIN, opened at the first key
int32_t trace_handle = -1;    // PORTS.TRC, opened when the records first fill up

bool bios_buffer_empty()
{
    DosRegs regs = {0x0100, 0, 0, 0, 0, 0, 0};
    int16h(&regs);
    return (regs.flags & FLAG_ZERO) != 0;
}

void save_key_screen()
{
    if (screens_handle < 0)
        screens_handle = dos_open("KEYSCR.BIN", true);
    if (screens_handle < 0)
        return;
    static uint8_t chunk[400];
    for (uint16_t offset = 0; offset < 4000; offset = static_cast<uint16_t>(offset + sizeof chunk)) {
        far_read(0xB800, offset, chunk, sizeof chunk);
        dos_transfer(static_cast<uint16_t>(screens_handle), true, chunk, sizeof chunk);
    }
}

// Writes the records to PORTS.TRC and empties them.
void flush_records()
{
    if (trace_handle < 0)
        trace_handle = dos_open("PORTS.TRC", true);
    if (trace_handle < 0)
        return;
    char text[64 * 9 + 16];
    uint16_t length = 0;
    for (uint16_t i = 0; i < record_count; ++i) {
        const PortRecord& r = records[i];
        if (r.access == PORT_KEY_MARK)
            length = static_cast<uint16_t>(length + sprintf(text + length, "K\n"));
        else
            length =
                static_cast<uint16_t>(length + sprintf(text + length, "%c %03X %02X\n",
                                                       r.access == PORT_WRITE ? 'W' : 'R', r.port, r.value));
        if (length > 63 * 9) {
            dos_transfer(static_cast<uint16_t>(trace_handle), true, text, length);
            length = 0;
        }
    }
    dos_transfer(static_cast<uint16_t>(trace_handle), true, text, length);
    record_count = 0;
    reads_start = 0;
}

}  // namespace

void test_before_key_wait()
{
    if (!keys_loaded) {
        keys_loaded = true;
        int32_t bytes = dos_read_file("KEYS.BIN", keys, sizeof keys);
        key_count = bytes > 0 ? static_cast<uint16_t>(bytes / 2) : 0;
    }
    if (next_key < key_count && bios_buffer_empty()) {
        save_key_screen();
        test_record_port(PORT_KEY_MARK, 0, 0);
        DosRegs regs = {0x0500, 0, keys[next_key++], 0, 0, 0, 0};
        int16h(&regs);
    }
}

void test_record_port(PortAccess access, uint16_t port, uint8_t value)
{
    PortRecord record = {access, value, port};
    // Only at a write, so that a run of reads is never split.
    if (access == PORT_WRITE && record_count >= MAX_RECORDS / 2)
        flush_records();
    if (access == PORT_READ) {
        for (uint16_t i = reads_start; i < record_count; ++i) {
            if (records[i].port == port && records[i].value == value)
                return;
        }
    }
    if (record_count == MAX_RECORDS) {
        ++records_lost;
        return;
    }
    records[record_count++] = record;
    if (access == PORT_WRITE)
        reads_start = record_count;
}

void test_at_exit()
{
    flush_records();
    if (trace_handle < 0)
        return;
    if (records_lost != 0) {
        char text[16];
        uint16_t length = static_cast<uint16_t>(sprintf(text, "LOST %u\n", records_lost));
        dos_transfer(static_cast<uint16_t>(trace_handle), true, text, length);
    }
    dos_close(static_cast<uint16_t>(trace_handle));
    if (screens_handle >= 0)
        dos_close(static_cast<uint16_t>(screens_handle));
}
