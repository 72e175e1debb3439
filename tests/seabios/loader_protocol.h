// SPDX-License-Identifier: MIT
// What the test loader (loader.S) and the tests that drive it agree on: the
// two bytes at RUN_STATE_ADDRESS hold the loader's state and its detail, and
// the exit status goes to the isa-debug-exit device at DEBUG_EXIT_PORT.
#pragma once

#define RUN_STATE_ADDRESS 0x7DFC  // boot sector at 0x7C00, offset 508
#define NOT_STARTED 0             // as in the image
#define RUNNING 1                 // the program has been started
#define ENDED 2                   // detail: the exit status; a key ends the run
#define UNANSWERED 3              // detail: AH of a DOS service the loader lacks
#define NO_PROGRAM 4              // the disk read failed

#define DEBUG_EXIT_PORT 0xF4
#define PROGRAM_SEGMENT 0x1000
