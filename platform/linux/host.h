// SPDX-License-Identifier: MIT
// Services of the Linux host that the kit never sees.
//
// Host variables (environment) read by the host, never by the kit:
//   PXB7342_CARD         the card behind the port bus (see ports/).
//   PXB7342_SCREEN_DUMP  a file name: when the program ends (returning from
//                        main or through exit()), page 0 of video memory is
//                        written there as the adapter holds it, 4000 bytes:
//                        character, attribute, character, attribute, ... row
//                        by row from (0, 0). Test suites compare it with
//                        dumps of the same program run under DOS.
//   PXB7342_KEY_SCREENS  a file name: the same 4000 bytes appended each time
//                        the program asks for a key for the first time since
//                        it last took one (key_screens.h).
//
// The host starts at the first call into platform/pc.h, one step after the
// other: it opens the card (host_use_card's, else PXB7342_CARD's), registers
// its exit handler and installs its signal handlers. The terminal is taken
// over at the first video or keyboard call. A step that fails ends the
// program through host_fatal, which first undoes the steps done, last first.
#pragma once

#include "port_bus.h"

// Ends the program on a failure of the host: runs the stop the start gave
// (the terminal given back, modes, colours and a visible cursor, if it was
// taken over), writes "<program>: <message>" as one line on standard error
// and exits with status 2.
[[noreturn]] void host_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What host_fatal runs first; set by the start.
void host_set_stop(void (*stop)());

// Starts the host now, without a port access: opens the card PXB7342_CARD
// names and gives up the privileges the program was started with (all but
// the real card's ports). A tool calls it before it opens a file its user
// named.
void host_open_card();

// The card opened at the start did not exist: a simulated card made by that
// open, in its power-on state.
bool host_card_made();

// What the program does last when a signal ends it, before the terminal is
// given back: e.g. leave the card at zero. It runs in the signal handler
// (after a crash, as far as it still can); null for nothing.
void host_at_a_fatal_signal(void (*last_step)());

// Puts a backend on the port bus and returns the one it replaces. Before the
// host has started, the card PXB7342_CARD names is then never opened (unit
// tests and benchmarks bring their own bus).
PortBackend host_use_port_backend(PortBackend backend);

// The card to open at the start instead of the one PXB7342_CARD names (a
// tool's --card). No effect once the host has started.
void host_use_card(const CardSelection& selection);

// Whether the console input status lets the CPU go for a moment when it has
// answered "no key" many times in a row (on unless a benchmark turns it off).
void host_set_cpu_release(bool on);

// Sends every change of the screen to the terminal now instead of at the
// next frame.
void host_show_screen();
