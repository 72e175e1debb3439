// SPDX-License-Identifier: MIT
// Points where the test build of the DOS platform watches a program: it
// records the port accesses and saves them at exit, and it feeds keys from a
// file into the BIOS keyboard buffer. In the normal build they compile away.
#pragma once

#include <stdint.h>

// PORT_KEY_MARK: no access, the place in the trace where a key was fed.
enum PortAccess : uint8_t { PORT_READ = 0, PORT_WRITE = 1, PORT_KEY_MARK = 2 };

#ifdef PXB_DOS_TEST_BUILD
void test_before_key_wait();
void test_record_port(PortAccess access, uint16_t port, uint8_t value);
void test_at_exit();
#else
inline void test_before_key_wait() {}
inline void test_record_port(PortAccess, uint16_t, uint8_t) {}
inline void test_at_exit() {}
#endif
