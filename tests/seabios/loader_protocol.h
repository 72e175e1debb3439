// SPDX-License-Identifier: MIT
// What the test loader (loader.S) and the tests that drive it agree on: the
// two bytes at RUN_STATE_ADDRESS hold the loader's state and its detail, and
// the exit status goes to the isa-debug-exit device at DEBUG_EXIT_PORT.
#pragma once

#define RUN_STATE_ADDRESS 0x7DFC  // boot sector at 0x7C00, offset 508
// A word counting the program's asks for a key: each time it reads a key or
// asks whether one waits (interrupt 16h AH=00h, 01h) for the first time since
// it last took one. Before the count goes up the loader copies text page 0
// (4000 bytes) to KEY_SCREEN_ADDRESS: the screen as the program asks.
#define KEY_ASKS_ADDRESS 0x7DFA
#define KEY_SCREEN_SEGMENT 0x9000
#define KEY_SCREEN_ADDRESS 0x90000
// And it writes to this port, where nothing answers: the mark shows in
// QEMU's trace of the port accesses where the program asked.
#define KEY_MARK_PORT 0x2AF
#define NOT_STARTED 0  // as in the image
#define RUNNING 1      // the program has been started
#define ENDED 2        // detail: the exit status; a key ends the run
#define UNANSWERED 3   // detail: AH of a DOS service the loader lacks
#define NO_PROGRAM 4   // the disk read failed

#define DEBUG_EXIT_PORT 0xF4
#define PROGRAM_SEGMENT 0x1000
