// SPDX-License-Identifier: MIT
// The card behind a handle of the card API (pxb7342/card.h): the card
// layer's card (card_backend.h: a simulated card, the real card's ports or
// the pxb7342 driver's card), reached by offset from the card's base, one
// access at a time under the handle's lock.
#pragma once

#include "card_backend.h"
#include "card_selection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace card_api {

// A failure with its error code (PXB7342_ of pxb7342/card.h) and one line.
using Failure = card_layer::CardFailure;
using WakeSignal = card_layer::WakeSignal;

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
    CardHandle(const CardHandle&) = delete;
    CardHandle& operator=(const CardHandle&) = delete;

    // Accesses at base + offset (offset 0-15). Throw Failure. The caller
    // holds lock().
    uint8_t read(uint16_t offset) { return card_->read(static_cast<uint16_t>(card_->base() + offset)); }
    void write(uint16_t offset, uint8_t value)
    {
        card_->write(static_cast<uint16_t>(card_->base() + offset), value);
    }
    // Throws Failure (PXB7342_BAD_ARGUMENT for the real card).
    void power_cycle() { card_->power_cycle(); }
    // A simulated card's own side, or null. The caller holds lock().
    card_layer::SimulatedSide* simulated_side() { return card_->simulated_side(); }

    // The waits for a change of the inputs (CardBackend's), for the
    // handle's input watcher (input_watch.h) alone, in its own thread:
    // change_mark and read_inputs_to_watch under lock(), sleep_for_change
    // without it; peek_mark for any thread, under lock().
    uint64_t change_mark() { return card_->change_mark(); }
    uint64_t peek_mark() { return card_->peek_mark(); }
    uint16_t read_inputs_to_watch() { return card_->read_inputs_to_watch(); }
    void sleep_for_change(uint64_t mark, WakeSignal& wake, uint32_t wake_seen,
                          std::chrono::nanoseconds longest)
    {
        card_->sleep_for_change(mark, wake, wake_seen, longest);
    }
    // What a watcher of this card's inputs rests on between its looks, for
    // pxb7342_event_fd's documentation and the benchmarks.
    bool inputs_tell_changes() const { return card_->inputs_tell_changes(); }
    std::mutex& lock() { return lock_; }
    // See CardBackend::why_not_answering. The caller holds lock().
    std::optional<std::string> why_not_answering() { return card_->why_not_answering(); }

    const std::string& name() const { return card_->label(); }
    bool created() const { return card_->created(); }
    unsigned privileges() const { return card_->privileges(); }

private:
    explicit CardHandle(std::unique_ptr<card_layer::CardBackend> card) : card_(std::move(card)) {}

    std::mutex lock_;
    std::unique_ptr<card_layer::CardBackend> card_;
};

}  // namespace card_api
