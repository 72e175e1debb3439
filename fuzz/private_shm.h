// SPDX-License-Identifier: MIT
// Fuzz targets run the card code for real, but their shared-memory segments
// go to a private directory under /dev/shm instead of the user's namespace:
// a fuzzed `pxbsim reset` or `--card NAME` must never touch the user's own
// cards, and a run must not leave thousands of segments behind. This file
// defines shm_open and shm_unlink for the fuzz binary, which win over the C
// library's for every call of the card code linked into it.
#pragma once

#include <string>

// The directory that holds this process's segments, /dev/shm/pxb-fuzz-PID:
// made at first use, removed at exit (or, after a crash, by the next
// target that starts).
const std::string& private_shm_dir();

// Deletes every segment in it, so that each input starts with no cards.
void clear_private_shm();
