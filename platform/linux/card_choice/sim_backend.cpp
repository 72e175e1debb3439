// SPDX-License-Identifier: MIT
#include "sim_backend.h"

#include "card_claim.h"
#include "card_wait.h"
#include "port_bus.h"
#include "sim_card.h"

#include <memory>
#include <optional>
#include <string>

namespace {

// Never destroyed: a port access from an exit handler still finds the card.
std::optional<sim::Card>& card_on_bus()
{
    static auto* card = new std::optional<sim::Card>;
    return *card;
}

// Where the card stood when the program last read it: a wait ends on any
// change since, so that no change the program has not seen waits out the
// timeout.
struct Waits {
    sim::CardMarks seen;
    std::unique_ptr<sim::ChangeWatch> watch;
    uint64_t generation = 0;
    bool broken = false;  // no watch could be made: looked at instead
};

Waits& waits()
{
    static auto* w = new Waits;
    return *w;
}

// A card removed or damaged under the program ends it, as a card pulled
// from its slot would: one line that names pxbsim reset.
uint8_t sim_read(uint16_t port)
{
    try {
        sim::Card& card = *card_on_bus();
        waits().seen = card.marks();
        return card.read(port);
    } catch (const sim::CardError& e) {
        port_fatal("%s", e.what());
    }
}

void sim_write(uint16_t port, uint8_t value)
{
    try {
        card_on_bus()->write(port, value);
    } catch (const sim::CardError& e) {
        port_fatal("%s", e.what());
    }
}

int sim_begin_wait()
{
    Waits& w = waits();
    if (w.broken)
        return -1;
    sim::Card& card = *card_on_bus();
    try {
        // A card made anew under its name is watched anew.
        if (!w.watch || w.generation != card.generation()) {
            w.watch.reset();
            w.generation = card.generation();
            w.watch = std::make_unique<sim::ChangeWatch>(card, sim::ChangeWatch::Events::changes);
        }
    } catch (const sim::CardError&) {
        w.broken = true;
        return -1;
    }
    return w.watch->arm(w.seen) ? w.watch->fd() : CHANGED_ALREADY;
}

void sim_end_wait()
{
    Waits& w = waits();
    if (!w.watch)
        return;
    w.watch->disarm();
    // A program that does not read the card is not woken again by the
    // same change.
    w.seen = w.watch->marks();
}

}  // namespace

PortBackend open_sim_backend(std::string_view card, bool existing_only)
{
    std::optional<sim::Card> opened;
    if (existing_only) {
        opened = sim::Card::open_if_exists(card);
        if (!opened)
            throw sim::CardError("no simulated card \"" + std::string(card) + "\" (pxbsim list shows them)");
    } else {
        opened = sim::Card::open(card);
    }
    // A program on the bus ends at the first access after a loss, not on
    // another card made under the name meanwhile.
    opened->stay_with_this_card();
    card_on_bus().emplace(std::move(*opened));
    waits().seen = card_on_bus()->marks();
    return {sim_read,       sim_write,    sim_card_claim_fault,
            sim_begin_wait, sim_end_wait, card_on_bus()->created()};
}
