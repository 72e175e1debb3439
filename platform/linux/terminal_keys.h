// Key sequences that ncurses is taught on top of the terminal's terminfo
// entry: those some terminals send whatever the entry says (tmux and screen
// in particular), xterm-style modified keys, and Alt+letter or Alt+digit.
#pragma once

// Binds every such sequence that the entry leaves free. Needs the terminal
// opened with newterm.
void define_missing_keys();
