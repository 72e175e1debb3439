// SPDX-License-Identifier: MIT
// The bytes that give a terminal back after a curses program, spelled as the
// terminfo entry of the terminal newterm set up: the normal screen, the
// default pen, a visible cursor, the keypad's own mode and, when the program
// turned it on, no mouse reporting. For the restore a signal sends
// (signal_guard.h).
#pragma once

#include <string>

std::string terminal_reset_bytes(bool mouse_reporting);

// The capability's string with its padding taken out, appended to out;
// nothing for a capability the entry lacks.
void append_capability(std::string& out, const char* capability);
