// SPDX-License-Identifier: MIT
#include "card_link.h"

#include "card_selection.h"
#include "cardio.h"
#include "host.h"
#include "hw_ports.h"
#include "port_bus.h"
#include "sim_card.h"

#include <optional>
#include <stdexcept>

namespace {

// The backend's functions are plain pointers: the card and the last failure
// live here, owned by the one CardLink.
std::optional<sim::Card> sim_card;
std::string sim_name;
PortBackend hw_backend{};
bool failed = false;
// A simulated card that failed is opened anew (if its name names one again)
// before the next access, rather than trusted with the segment it had.
bool sim_card_lost = false;
std::string failure_line;

void note_failure(const char* what)
{
    if (!failed)
        failure_line = what;
    failed = true;
}

// Before every call of the server: false when the lost card is still gone.
bool find_card()
{
    failed = false;
    if (!sim_card_lost)
        return true;
    try {
        std::optional<sim::Card> found = sim::Card::open_if_exists(sim_name);
        if (!found) {
            failed = true;
            return false;
        }
        sim_card.emplace(std::move(*found));
        sim_card_lost = false;
        return true;
    } catch (const sim::CardError& e) {
        failure_line = e.what();
        failed = true;
        return false;
    }
}

uint8_t sim_read(uint16_t port)
{
    try {
        return sim_card->read(port);
    } catch (const sim::CardError& e) {
        note_failure(e.what());
        sim_card_lost = true;
        return 0xFF;
    }
}

void sim_write(uint16_t port, uint8_t value)
{
    try {
        sim_card->write(port, value);
    } catch (const sim::CardError& e) {
        note_failure(e.what());
        sim_card_lost = true;
    }
}

// The driver's status for a call on a card it has initialised is always OK;
// anything else is a fault of ours, reported all the same.
bool finish(int16_t status)
{
    if (status != STATUS_OK)
        note_failure("the driver refused the call");
    return !failed;
}

}  // namespace

CardLink::CardLink(const ChosenCard& card) : label_(card.label)
{
    const CardSelection selection = card_selection_from_environment();
    if (selection.kind == CardSelection::Kind::hw) {
        hw_backend = open_card_backend(selection);
        host_use_port_backend(hw_backend);
    } else {
        give_up_privileges(false);
        sim_name = selection.sim_card;
        sim_card.emplace(sim::Card::open(sim_name));
        host_use_port_backend({sim_read, sim_write, sim_card_claim_fault});
    }
    if (_7342_Init(0, static_cast<int16_t>(card.base)) != STATUS_OK)
        throw std::runtime_error("the driver refuses the card's base address");
}

CardLink::~CardLink()
{
    host_use_port_backend(empty_port_backend());
    sim_card.reset();
    sim_card_lost = false;
}

bool CardLink::read_inputs(bool low_port, bool high_port, uint16_t* word)
{
    *word = 0;
    if (!find_card())
        return false;
    uint8_t low = 0;
    uint8_t high = 0;
    int16_t status = STATUS_OK;
    if (low_port)
        status = _7342_DI(0, &low);
    if (high_port && status == STATUS_OK)
        status = _7342_DI(1, &high);
    *word = static_cast<uint16_t>(high << 8 | low);
    return finish(status);
}

bool CardLink::write_outputs(uint16_t word, bool low_port, bool high_port)
{
    if (!find_card())
        return false;
    int16_t status = STATUS_OK;
    if (low_port)
        status = _7342_DO(0, static_cast<uint8_t>(word & 0xFF));
    if (high_port && status == STATUS_OK)
        status = _7342_DO(1, static_cast<uint8_t>(word >> 8));
    return finish(status);
}

bool CardLink::write_da(int channel, uint16_t code)
{
    if (!find_card())
        return false;
    return finish(_7342_DA(static_cast<int16_t>(channel), code));
}

const std::string& CardLink::failure() const
{
    return failure_line;
}
