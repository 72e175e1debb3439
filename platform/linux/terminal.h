// The terminal that shows the PC's screen and delivers its keys.
#pragma once

// Gives the terminal back to the shell if it was taken over: modes, colours,
// visible cursor, the last screen left in place. Safe to call at any time and
// more than once.
void release_terminal();
