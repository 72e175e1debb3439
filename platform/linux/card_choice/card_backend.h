// SPDX-License-Identifier: MIT
// The card layer: one interface to a card, whatever kind the user named, and
// one opener. The host's port bus (port_bus.h) and the card API's handles
// (api/) stand on it; each kind of card is one implementation (sim_backend,
// hw_backend, dev_backend), and open_card is the only place that picks one.
// Nothing here ends the program: every failure is a CardFailure.
#pragma once

#include "card_selection.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace card_layer {

// A failure with its error code (PXB7342_ of pxb7342/card.h) and one line.
struct CardFailure : std::runtime_error {
    CardFailure(int error, const std::string& line) : std::runtime_error(line), code(error) {}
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

class SimulatedSide;

// Offered the address of a bus error the CPU raised; true when the card has
// dealt with it (the access may be retried). Async-signal-safe.
using FaultClaim = bool (*)(const void* address);

class CardBackend {
public:
    virtual ~CardBackend() = default;
    CardBackend(const CardBackend&) = delete;
    CardBackend& operator=(const CardBackend&) = delete;

    // One access of the ISA bus at a port. A port outside the card's
    // sixteen reads as an empty bus on a simulated card and is refused on a
    // real one (PXB7342_BAD_PORT). A card lost (removed, damaged) throws
    // PXB7342_CARD_LOST at the first access after the loss and at every one
    // after it.
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
    // Whether the card is lost for good (the last access threw so).
    virtual bool lost() const { return false; }

    // The wait for a change of the inputs, for one watcher thread at a
    // time. change_mark says where the card stands: the inputs may have
    // changed since a mark when a later mark differs (the simulated card's
    // change count; any other card's marks always differ, its inputs being
    // looked at again after every sleep). peek_mark gives the same for any
    // thread. read_inputs_to_watch reads the input word for the watcher.
    // sleep_for_change rests until the card may have changed since `mark`,
    // `wake` is raised past `wake_seen`, or `longest` has passed:
    // - simulated: on the card's change count (a futex the card's writers
    //   wake), through a mapping of the watcher's own;
    // - dev: in poll() on a descriptor of the node of the watcher's own,
    //   where the driver says when its inputs changed; else as hw;
    // - hw: 1 ms, the card having no interrupt to tell a change.
    virtual uint64_t change_mark() { return ++marks_given_; }
    virtual uint64_t peek_mark() { return ++marks_given_; }
    virtual uint16_t read_inputs_to_watch();
    virtual void sleep_for_change(uint64_t mark, WakeSignal& wake, uint32_t wake_seen,
                                  std::chrono::nanoseconds longest);
    // Whether the waits above rest on the card's own word of a change.
    virtual bool inputs_tell_changes() const { return false; }

    // For the host, whose waits for a key also end when the card changes: a
    // descriptor that turns readable when the card changes after the
    // program's last read of it, or CHANGED_ALREADY, or -1 when it cannot
    // be watched (looked at again and again instead); end_wait follows
    // every begin_wait. Only on a card opened with waits_follow_reads.
    static constexpr int CHANGED_ALREADY = -2;
    virtual int begin_wait() { return -1; }
    virtual void end_wait() {}
    // The bus errors this card takes over (a simulated card's file cut
    // short), or null.
    virtual FaultClaim fault_claim() const { return nullptr; }

    // Whether a card answers at the base, where the card can tell without
    // a write: "" when one does, else why not; nothing when it cannot tell
    // (a real card: reads of 0xFF are no card, or one with every input
    // high). A simulated card knows its SW1 and its faults.
    virtual std::optional<std::string> why_not_answering() { return std::nullopt; }

    // The six D/A channels' jumpers (card_facts::DaRange) where the card can
    // tell them (a simulated card); nothing on a real card, whose jumpers
    // only a look at the board shows. Touches no port and no log.
    virtual std::optional<std::array<uint8_t, 6>> da_jumpers() { return std::nullopt; }
    // A simulated card in its power-on state; PXB7342_BAD_ARGUMENT for a
    // real one.
    virtual void power_cycle();
    // A simulated card's own side (simulated_side.h): its state, faults and
    // jumpers, and a watch of its every change; null on a real card. It
    // lives as long as the backend, and is used under the same lock.
    virtual SimulatedSide* simulated_side() { return nullptr; }

    // Where the card's sixteen ports start (the simulated card: 0x2C0,
    // where the kit's programs drive it; a card whose SW1 is set elsewhere
    // answers them as an empty bus).
    uint16_t base() const { return base_; }
    // The open made the card just now (a simulated card in its power-on state).
    bool created() const { return created_; }
    // PXB7342_PRIV_ flags of what the process holds once the card is open.
    unsigned privileges() const { return privileges_; }
    const std::string& label() const { return label_; }    // card_label
    const std::string& origin() const { return origin_; }  // card_origin: what its lines start with

protected:
    explicit CardBackend(const CardSelection& selection);
    uint16_t base_;
    bool created_ = false;
    unsigned privileges_ = 0;
    std::string label_;
    std::string origin_;
    uint64_t marks_given_ = 0;
};

struct OpenOptions {
    // Gives up root, capabilities and a setgid group once the card is held
    // (the real card's ports), or before it is opened (a card that needs no
    // privilege); refused while the process has more than one thread.
    bool drop_privileges = false;
    // For the host's waits (begin_wait), which end on any change since the
    // program's last read: each read notes where the card stood. Only a
    // card opened so is asked begin_wait; the card API's reads skip it.
    bool waits_follow_reads = false;
};

// Opens the selected card (its existing_only refuses a simulated card that
// does not exist). Throws CardFailure, leaving nothing open.
std::unique_ptr<CardBackend> open_card(const CardSelection& selection, const OpenOptions& options);

// The implementations, one per kind; open_card chooses. Each gives up
// privileges as options say, through give_up_privileges (ports/hw_ports.h).
std::unique_ptr<CardBackend> open_sim_card(const CardSelection& selection, const OpenOptions& options);
std::unique_ptr<CardBackend> open_hw_card(const CardSelection& selection, const OpenOptions& options);
std::unique_ptr<CardBackend> open_dev_card_backend(const CardSelection& selection,
                                                   const OpenOptions& options);

// Throws CardFailure (PXB7342_PRIVILEGE_ERROR) unless the process has one
// thread: Linux keeps capabilities per thread.
void check_single_thread(const std::string& origin);
// The privilege path every kind takes: refuses a process of more than one
// thread (a thread keeps its own capabilities), then gives up privileges;
// holding_ports as give_up_privileges takes it. Throws CardFailure.
void give_up_for_card(const std::string& origin, bool holding_ports);
// PXB7342_PRIV_ flags of what the process holds now.
unsigned privileges_held(bool holding_ports);

}  // namespace card_layer
