// SPDX-License-Identifier: MIT
// The card behind a handle of the card API (pxb7342/card.h): a simulated
// card, the real card's ports or the pxb7342 driver's card, reached by
// offset from the card's base,
// one access at a time under the handle's lock.
#pragma once

#include "card_selection.h"
#include "card_wait.h"
#include "sim_card.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace card_api {

// A failure with its error code (PXB7342_ of pxb7342/card.h) and one line.
struct Failure : std::runtime_error {
    Failure(int error, const std::string& line) : std::runtime_error(line), code(error) {}
    int code;
};

// What ends a sleep_for_change before its time: a count that the waking
// thread bumps and wakes as a futex, and an eventfd it makes readable (a
// sleep in poll() sees that one).
struct WakeSignal {
    std::atomic<uint32_t> count{0};
    int fd = -1;
    void raise();
};

struct OpenRequest {
    std::optional<std::string> name;  // as PXB7342_CARD takes it; none: PXB7342_CARD itself
    // A card a tool has chosen already (--card or PXB7342_CARD), which its
    // error lines name so; it goes before name.
    std::optional<CardSelection> selection;
    bool existing_only = false;
    bool drop_privileges = false;
};

class CardHandle {
public:
    // Throws Failure; leaves nothing open then.
    static CardHandle* open(const OpenRequest& request);
    ~CardHandle();
    CardHandle(const CardHandle&) = delete;
    CardHandle& operator=(const CardHandle&) = delete;

    // Accesses at base + offset (offset 0-15). Throw Failure. The caller
    // holds lock().
    uint8_t read(uint16_t offset);
    void write(uint16_t offset, uint8_t value);
    // Throws Failure (PXB7342_BAD_ARGUMENT for the real card).
    void power_cycle();

    // The waits for a change of the inputs, one kind of card each, for the
    // handle's input watcher (input_watch.h) alone, in its own thread.
    // change_mark (under lock()) says where the card stands: the inputs may
    // have changed since a mark when a later mark differs (the simulated
    // card's change count; any other card's marks always differ, its
    // inputs being looked at again after every sleep).
    // read_inputs_to_watch (under lock()) reads the input word for the
    // watcher. sleep_for_change (without the lock) rests until the card
    // may have changed since `mark`, `wake` is raised past `wake_seen`, or
    // `longest` has passed:
    // - simulated: on the card's change count (a futex the card's writers
    //   wake), through a mapping of the watcher's own;
    // - dev: in poll() on a descriptor of the node of the watcher's own,
    //   where the driver says when its inputs changed; else as hw;
    // - hw: 1 ms, the card having no interrupt to tell a change.
    // Throw Failure.
    uint64_t change_mark();
    // The same mark for any thread (under lock()), taken before a read of
    // the inputs that the watcher need then not make again.
    uint64_t peek_mark();
    uint16_t read_inputs_to_watch();
    void sleep_for_change(uint64_t mark, WakeSignal& wake, uint32_t wake_seen,
                          std::chrono::nanoseconds longest);
    // What a watcher of this card's inputs rests on between its looks, for
    // pxb7342_event_fd's documentation and the benchmarks.
    bool inputs_tell_changes() const { return sim_.has_value() || dev_polls_; }
    std::mutex& lock() { return lock_; }

    const std::string& name() const { return name_; }
    bool created() const { return created_; }
    unsigned privileges() const { return privileges_; }

private:
    CardHandle() = default;
    void open_real_card(const CardSelection& selection, const OpenRequest& request);
    void open_driver_card(int number, const OpenRequest& request);
    void open_simulated_card(const std::string& card, const OpenRequest& request);
    void claim_ports_for_this_thread();
    uint8_t read_dev(int fd, uint16_t offset);
    void open_dev_watch();

    std::mutex lock_;
    std::string name_;    // card_label
    std::string origin_;  // card_origin, what its error lines start with
    uint16_t base_ = 0;
    std::optional<sim::Card> sim_;  // empty: the real card
    int dev_fd_ = -1;               // the real card through the pxb7342 driver's node
    int dev_card_ = 0;
    bool created_ = false;
    bool ports_inherited_ = false;  // every thread holds the real card's ports
    unsigned privileges_ = 0;

    // The watcher's (one thread's) own: see change_mark.
    std::optional<sim::ChangeSleeper> sleeper_;
    uint64_t sleeper_generation_ = 0;
    uint64_t marks_given_ = 0;
    int dev_watch_fd_ = -1;   // the watcher's own open file of the node
    bool dev_polls_ = false;  // the driver's poll() says when the inputs changed
};

}  // namespace card_api
