#include "sim_backend.h"

#include "sim_card.h"

#include <optional>

namespace {

// Never destroyed: a port access from an exit handler still finds the card.
std::optional<sim::Card>& open_card()
{
    static auto* card = new std::optional<sim::Card>;
    return *card;
}

sim::Card* card_on_bus = nullptr;

uint8_t sim_read(uint16_t port)
{
    return card_on_bus->read(port);
}

void sim_write(uint16_t port, uint8_t value)
{
    card_on_bus->write(port, value);
}

}  // namespace

PortBackend open_sim_backend(std::string_view card)
{
    sim::Card opened = sim::Card::open(card);
    auto& holder = open_card();
    holder.emplace(std::move(opened));
    card_on_bus = &*holder;
    return {sim_read, sim_write};
}
