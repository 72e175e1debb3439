// SPDX-License-Identifier: MIT
#include "sim_backend.h"

#include "card_claim.h"
#include "port_bus.h"
#include "sim_card.h"

#include <optional>

namespace {

// Never destroyed: a port access from an exit handler still finds the card.
std::optional<sim::Card>& card_on_bus()
{
    static auto* card = new std::optional<sim::Card>;
    return *card;
}

// A card removed or damaged under the program ends it, as a card pulled
// from its slot would: one line that names pxbsim reset.
uint8_t sim_read(uint16_t port)
{
    try {
        return card_on_bus()->read(port);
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

}  // namespace

PortBackend open_sim_backend(std::string_view card)
{
    sim::Card opened = sim::Card::open(card);
    card_on_bus().emplace(std::move(opened));
    return {sim_read, sim_write, sim_card_claim_fault};
}
