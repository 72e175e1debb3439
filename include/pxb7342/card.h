// SPDX-License-Identifier: MIT
// PXB-7342 card API for programs of one's own that do not take over the
// terminal: a card opened by name into a handle, and calls that return an
// error code instead of ending the program. Nothing here prints, exits or
// touches the terminal; every failure is a code and a one-line message.
//
//   pxb7342_card *card;
//   if (pxb7342_open("sim:bench", 0, &card) != PXB7342_OK) {
//       fprintf(stderr, "myprog: %s\n", pxb7342_last_error());
//       return 1;
//   }
//   pxb7342_da_write(card, 2, 2048);
//   pxb7342_do_write(card, 0xA55A);
//   pxb7342_close(card);
//
// Threads: every call on one handle holds that handle's lock, so a handle
// may be shared by threads and each call is whole (the two bytes of a D/A
// code or of an output word are never interleaved with another thread's
// call on the same handle); the order of calls from different threads is
// whatever the lock gives. Two handles never wait for each other. A handle
// must not be used during or after its pxb7342_close. The message of the
// last failed call is kept per thread.
//
// The kit's own driver (cardio.h) is unchanged beside this one.
#ifndef PXB7342_CARD_H
#define PXB7342_CARD_H

#include <stdint.h>

#include "api.h"

#ifdef __cplusplus
extern "C" {
#endif

// An open card.
typedef struct pxb7342_card pxb7342_card;

// Error codes. The range errors have the values of the driver's status
// codes (cardio.h) where the driver has one.
enum {
    PXB7342_OK = 0,
    PXB7342_BAD_PORT = 8,          // digital port neither 0 nor 1
    PXB7342_BAD_DA_CHANNEL = 11,   // D/A channel outside 0-5
    PXB7342_BAD_DI_BIT = 12,       // input bit outside 0-15
    PXB7342_BAD_VALUE = 13,        // code above 4095, word above 0xFFFF, byte above 0xFF, or negative
    PXB7342_BAD_ARGUMENT = 14,     // a null pointer or an unknown flag
    PXB7342_BAD_CARD_NAME = 20,    // the name names no card
    PXB7342_NO_SUCH_CARD = 21,     // PXB7342_OPEN_EXISTING and no simulated card of that name
    PXB7342_CARD_UNUSABLE = 22,    // a damaged simulated card, another user's, a system error
    PXB7342_NO_PERMISSION = 23,    // the real card's I/O ports were refused
    PXB7342_PRIVILEGE_ERROR = 24,  // privileges could not be given up as asked
    PXB7342_CARD_LOST = 25,        // the card was removed or damaged while open
    PXB7342_NO_MEMORY = 26,
    PXB7342_TIMEOUT = 27  // pxb7342_di_wait: the inputs did not change within the time given
};

// Flags of pxb7342_open.
enum {
    // Refuse to make a simulated card that does not exist yet
    // (PXB7342_NO_SUCH_CARD) instead of making it in its power-on state.
    PXB7342_OPEN_EXISTING = 1u << 0,
    // Give up privileges as the kit's programs do, once the card is open:
    // for the real card, after its sixteen ports are claimed, become the
    // user behind the process (the real user of a setuid-root program, the
    // user who ran sudo, the owner of the controlling terminal), drop every
    // capability and set no_new_privs; for a simulated card, first become
    // the real user of a setuid-root program. Irreversible, and for the whole
    // process, so refused (PXB7342_PRIVILEGE_ERROR) while the process has
    // more than one thread: Linux keeps capabilities per thread. Without this
    // flag the process keeps what it has.
    PXB7342_OPEN_DROP_PRIVILEGES = 1u << 1
};

// What pxb7342_privileges reports: the privileges the process still holds
// after the open.
enum {
    PXB7342_PRIV_ROOT = 1u << 0,          // a real, effective or saved uid of 0
    PXB7342_PRIV_CAPABILITIES = 1u << 1,  // a permitted or effective capability
    PXB7342_PRIV_PORTS = 1u << 2          // the real card's ports (the opening thread's)
};

// Opens a card by the names of PXB7342_CARD: "sim" (the user's simulated
// card "default"), "sim:NAME", "hw" (the real card at 0x2C0), "hw:ADDR",
// "dev" or "dev:N" (card N of the pxb7342 kernel driver, through its node).
// NULL takes the value of PXB7342_CARD, as the kit's programs do (unset:
// "sim"). flags: PXB7342_OPEN_ flags or 0. On success *card is the new
// handle; on failure *card is NULL, nothing is left open and
// pxb7342_last_error() says why. The card's ports are not touched.
//
// The real card: ioperm() claims its sixteen ports for the calling thread
// and the threads it starts later; a thread that was there before the open
// claims them at its first call, which needs the privilege still
// (PXB7342_NO_PERMISSION otherwise, never a fault).
PXB_API int pxb7342_open(const char* name, unsigned flags, pxb7342_card** card);

// Closes the handle; NULL is ignored. The card keeps its outputs.
PXB_API void pxb7342_close(pxb7342_card* card);

// Writes code (0-4095) to D/A channel 0-5, high byte first.
PXB_API int pxb7342_da_write(pxb7342_card* card, int channel, int code);
// Writes the 16-bit output word: port 0 (bits 0-7), then port 1.
PXB_API int pxb7342_do_write(pxb7342_card* card, int word);
// Writes one output port: 0 (bits 0-7) or 1 (bits 8-15).
PXB_API int pxb7342_do_write_port(pxb7342_card* card, int port, int byte);
// Reads the 16-bit input word: port 0, then port 1.
PXB_API int pxb7342_di_read(pxb7342_card* card, uint16_t* word);
// Reads input bit 0-15 as 0 or 1 (one port read).
PXB_API int pxb7342_di_read_bit(pxb7342_card* card, int bit, int* value);

// Inputs as events. pxb7342_di_wait returns when the input word differs
// from last_word (PXB7342_OK) or when timeout_ms milliseconds have passed
// (PXB7342_TIMEOUT); timeout_ms 0 only looks, a negative one (-1) waits for
// ever. *word gets the word read last, also on PXB7342_TIMEOUT. A card lost
// during the wait ends it with PXB7342_CARD_LOST, and every wait after.
// The handle's other calls go on while a thread waits (the wait holds the
// handle's lock for its reads only); several threads may wait at once. A
// signal does not end the wait: poll the event descriptor with the
// program's own descriptors for that.
//
// pxb7342_event_fd gives a descriptor for poll(), epoll or an event loop,
// readable while the input word differs from the word this handle's caller
// read last (pxb7342_di_read, pxb7342_di_value or pxb7342_di_wait; before
// any of them, the word when pxb7342_event_fd was first called), and
// readable for good once the card is lost, so that the next read says so.
// The reads re-arm it; reading the descriptor itself is not needed. It is
// the handle's: do not close it. Returns minus the error code on failure.
//
// How a change is seen: a simulated card wakes its waiters when it changes
// (no looking in between); the driver's card (dev) is waited for in the
// driver's poll() where the driver has one; the real card on its ports
// (hw), which has no interrupt, is looked at every millisecond inside the
// library while a thread waits or the descriptor has been asked for. Either
// takes a thread of the library's own, started at the first wait that has
// to wait or at the first pxb7342_event_fd; open the cards that give up
// privileges (PXB7342_OPEN_DROP_PRIVILEGES) before that.
//
// pxb7342_di_change_time gives when the input word last seen through this
// handle became what it is: the CLOCK_MONOTONIC time, in ns, of the read
// that saw it first (0 before any read).
PXB_API int pxb7342_di_wait(pxb7342_card* card, uint16_t last_word, int timeout_ms, uint16_t* word);
PXB_API int pxb7342_event_fd(pxb7342_card* card);
PXB_API int pxb7342_di_change_time(pxb7342_card* card, uint64_t* monotonic_ns);

// Power-cycles a simulated card, as pxbsim reset does: D/A codes and
// outputs 0, log empty, base 0x2C0, loopback wiring, no faults. Programs
// that use the card go on with it. PXB7342_BAD_ARGUMENT for the real card.
PXB_API int pxb7342_power_cycle(pxb7342_card* card);

// The same reads with the result as the return value, for bindings that
// call through a foreign-function layer: the input word (0-0xFFFF) or the
// bit (0 or 1), or minus the error code on failure.
PXB_API int32_t pxb7342_di_value(pxb7342_card* card);
PXB_API int32_t pxb7342_di_bit_value(pxb7342_card* card, int bit);

// The name the card was opened under: "sim:NAME", "hw:0xADDR" or "dev:N".
PXB_API const char* pxb7342_card_name(const pxb7342_card* card);
// 1 when pxb7342_open made the simulated card just now (in its power-on
// state), 0 otherwise.
PXB_API int pxb7342_created(const pxb7342_card* card);
// PXB7342_PRIV_ bits: what the process held when the open ended.
PXB_API unsigned pxb7342_privileges(const pxb7342_card* card);

// The one-line message of the last call that failed in this thread ("" if
// none has). Valid until the thread's next failing call.
PXB_API const char* pxb7342_last_error(void);
// A short text for an error code ("bad D/A channel").
PXB_API const char* pxb7342_error_text(int error);

#ifdef __cplusplus
}
#endif

#endif
