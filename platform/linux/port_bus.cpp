// SPDX-License-Identifier: MIT
#include "port_bus.h"

#include "card_backend.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

uint8_t empty_read(uint16_t)
{
    return 0xFF;
}

void empty_write(uint16_t, uint8_t) {}

PortFatal fatal_handler = nullptr;

// Never destroyed: a port access from an exit handler still finds the card.
std::unique_ptr<card_layer::CardBackend>& card_on_bus()
{
    static auto* card = new std::unique_ptr<card_layer::CardBackend>;
    return *card;
}

// A card lost under the program ends it, as a card pulled from its slot
// would: one line that names pxbsim reset.
uint8_t card_read(uint16_t port)
{
    try {
        return card_on_bus()->read(port);
    } catch (const card_layer::CardFailure& e) {
        port_fatal("%s", e.what());
    }
}

void card_write(uint16_t port, uint8_t value)
{
    try {
        card_on_bus()->write(port, value);
    } catch (const card_layer::CardFailure& e) {
        port_fatal("%s", e.what());
    }
}

int card_begin_wait()
{
    static_assert(CHANGED_ALREADY == card_layer::CardBackend::CHANGED_ALREADY);
    return card_on_bus()->begin_wait();
}

void card_end_wait()
{
    card_on_bus()->end_wait();
}

void card_da_jumpers(uint8_t jumpers[6])
{
    try {
        const std::optional<std::array<uint8_t, 6>> set = card_on_bus()->da_jumpers();
        for (int n = 0; n < 6; ++n)
            jumpers[n] = (*set)[n];
    } catch (const card_layer::CardFailure& e) {
        port_fatal("%s", e.what());
    }
}

}  // namespace

PortBackend open_card_backend(const CardSelection& selection)
{
    // As every program of the kit: privileges go once the card is held, or
    // before a card that needs none is opened.
    std::unique_ptr<card_layer::CardBackend> card =
        card_layer::open_card(selection, {.drop_privileges = true, .waits_follow_reads = true});
    const bool tells_jumpers = card->da_jumpers().has_value();
    const PortBackend bus{card_read,
                          card_write,
                          card->fault_claim(),
                          card_begin_wait,
                          card_end_wait,
                          card->created(),
                          tells_jumpers ? card_da_jumpers : nullptr};
    card_on_bus() = std::move(card);
    return bus;
}

PortBackend empty_port_backend()
{
    return {empty_read, empty_write};
}

void set_port_fatal(PortFatal fatal)
{
    fatal_handler = fatal;
}

void port_fatal(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (fatal_handler)
        fatal_handler(line);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line);
    std::exit(2);
}
