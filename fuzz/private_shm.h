// SPDX-License-Identifier: MIT
// Fuzz targets run the card code for real, on a /dev/shm of their own: a
// fresh tmpfs in a mount namespace of the process (a user namespace too when
// not run as root). A fuzzed `pxbsim reset` or `--card NAME` never touches
// the user's cards, and a run leaves nothing behind.
#pragma once

// Call once, first thing (the process must have one thread). Ends the
// program with a message when the system refuses the namespaces.
void use_private_shm();

// Deletes every segment, so that each input starts with no cards.
void clear_private_shm();
