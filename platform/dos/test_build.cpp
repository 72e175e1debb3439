// SPDX-License-Identifier: MIT
// The test build of the DOS platform. It saves the program's port accesses
// in PORTS.TRC at exit, one line each ("W 2C0 0F", "R 2CF FF"; a run of
// reads between two writes keeps each port/value pair once, since the number
// of polling passes depends on speed), and it feeds the keys of KEYS.BIN
// (16-bit words, low byte first) into the BIOS keyboard buffer one by one as
// the program waits for them: the buffer itself holds only 15.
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

bool bios_buffer_empty()
{
    DosRegs regs = {0x0100, 0, 0, 0, 0, 0, 0};
    int16h(&regs);
    return (regs.flags & FLAG_ZERO) != 0;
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
        DosRegs regs = {0x0500, 0, keys[next_key++], 0, 0, 0, 0};
        int16h(&regs);
    }
}

void test_record_port(PortAccess access, uint16_t port, uint8_t value)
{
    PortRecord record = {access, value, port};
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
    int32_t handle = dos_open("PORTS.TRC", true);
    if (handle < 0)
        return;
    char text[64 * 9 + 16];
    uint16_t length = 0;
    for (uint16_t i = 0; i < record_count; ++i) {
        const PortRecord& r = records[i];
        length = static_cast<uint16_t>(length + sprintf(text + length, "%c %03X %02X\n",
                                                        r.access == PORT_WRITE ? 'W' : 'R', r.port, r.value));
        if (length > 63 * 9) {
            dos_transfer(static_cast<uint16_t>(handle), true, text, length);
            length = 0;
        }
    }
    if (records_lost != 0)
        length = static_cast<uint16_t>(length + sprintf(text + length, "LOST %u\n", records_lost));
    dos_transfer(static_cast<uint16_t>(handle), true, text, length);
    dos_close(static_cast<uint16_t>(handle));
}
