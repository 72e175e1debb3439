// SPDX-License-Identifier: MIT
#include "card_selection.h"

#include "card_facts.h"
#include "driver_card.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Turns the text that names a card into a CardSelection, and a selection back into text for labels
// and error lines. parse_card_selection checks the text, and the environment reader goes through
// it too, while driver_card_selection fills the fields directly and checks no range. The source
// and the given text travel inside the selection, so card_origin can later begin an error line
// with the same prefixes that the parser's exceptions use. Of the functions that take a selection,
// only card_base looks beyond it, asking the driver about a dev card.
std::string source_prefix(CardSource source)
{
    switch (source) {
    case CardSource::option:
        return "--card ";
    case CardSource::caller:
        return "card ";
    case CardSource::environment:
        break;
    }
    return std::string(CARD_VARIABLE) + "=";
}

}  // namespace

std::string card_label(const CardSelection& selection)
{
    char text[16];
    switch (selection.kind) {
    case CardSelection::Kind::hw:
        // A uint16_t prints as at most four hex digits, so the longest text, "hw:0xFFFF", takes 10
        // of the 16 bytes with its terminator.
        std::snprintf(text, sizeof text, "hw:0x%03X", selection.hw_base);
        return text;
    case CardSelection::Kind::dev:
        return "dev:" + std::to_string(selection.dev_card);
    case CardSelection::Kind::sim:
        break;
    }
    return "sim:" + selection.sim_card;
}

std::string card_in_words(const CardSelection& selection)
{
    char text[32];
    switch (selection.kind) {
    case CardSelection::Kind::dev:
        return "card " + std::to_string(selection.dev_card) + " of the pxb7342 driver";
    case CardSelection::Kind::hw:
        std::snprintf(text, sizeof text, "card at 0x%03X", selection.hw_base);
        return text;
    case CardSelection::Kind::sim:
        break;
    }
    return "simulated card \"" + selection.sim_card + "\"";
}

std::optional<std::string> simulated_card_name(const CardSelection& selection)
{
    if (selection.kind != CardSelection::Kind::sim)
        return std::nullopt;
    return selection.sim_card;
}

uint16_t card_base(const CardSelection& selection)
{
    switch (selection.kind) {
    case CardSelection::Kind::hw:
        return selection.hw_base;
    case CardSelection::Kind::dev:
        // The driver knows where its card is; without it the device fails
        // to open with its own clear line.
        return dev_card_base(selection.dev_card).value_or(card_facts::DEFAULT_BASE);
    case CardSelection::Kind::sim:
        break;
    }
    return card_facts::DEFAULT_BASE;
}

CardSelection driver_card_selection(int card, CardSource source)
{
    CardSelection selection;
    selection.kind = CardSelection::Kind::dev;
    selection.dev_card = card;
    selection.source = source;
    // Card 0 is given in the short form, so from a caller card_origin shows it as card "dev", and
    // card 2 as card "dev:2".
    selection.given = card == 0 ? "dev" : "dev:" + std::to_string(card);
    return selection;
}

std::string card_origin(const CardSelection& selection)
{
    // An unset variable leaves given empty, so the label stands in: PXB7342_CARD=sim:default. The
    // conditional yields a temporary string, which the const reference keeps alive to the end of
    // the function.
    const std::string& value = selection.given.empty() ? card_label(selection) : selection.given;
    if (selection.source == CardSource::caller)
        return source_prefix(selection.source) + quoted_value(value);
    return source_prefix(selection.source) + printable_value(value);
}

CardSelection parse_card_selection(std::string_view value, CardSource source)
{
    auto bad_value = [&](std::string_view why) {
        return std::invalid_argument(source_prefix(source) + quoted_value(value) + " " + std::string(why));
    };
    CardSelection selection;
    selection.source = source;
    selection.given = std::string(value);
    // The member defaults already describe the simulated card "default", so nothing more is filled
    // in.
    if (value.empty() || value == "sim")
        return selection;
    if (value.starts_with("sim:")) {
        std::string_view name = value.substr(4);
        if (!card_facts::valid_card_name(name.data(), name.size()))
            throw bad_value("has an invalid card name: " + card_name_refusal(name));
        selection.sim_card = std::string(name);
        return selection;
    }
    if (value == "hw" || value.starts_with("hw:")) {
        selection.kind = CardSelection::Kind::hw;
        if (value == "hw")
            return selection;
        const std::string_view text = value.substr(3);
        uint32_t base = 0;
        // Decimal is taken as well: hw:704 and hw:0x2C0 are the same card. The range is checked on
        // the 32-bit number, before the cast below, so 0x102C0 is refused instead of being
        // truncated to 0x2C0.
        if (!card_facts::parse_number(text.data(), text.size(), &base) ||
            !card_facts::valid_switch_base(base))
            throw bad_value(std::string("has an invalid base address: ") + card_facts::SW1_RULE);
        selection.hw_base = static_cast<uint16_t>(base);
        return selection;
    }
    if (value == "dev" || value.starts_with("dev:")) {
        selection.kind = CardSelection::Kind::dev;
        if (value == "dev")
            return selection;
        const std::string_view text = value.substr(4);
        // Exactly one digit is accepted, so "dev:", "dev:00" and "dev:4" are refused; the size
        // test comes first because text may be empty. The message spells out the range and has to
        // change along with DEV_CARDS.
        if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + DEV_CARDS)
            throw bad_value("has an invalid card number: the driver numbers its cards 0 to 3");
        selection.dev_card = text[0] - '0';
        return selection;
    }
    throw bad_value("names no card: use sim, sim:NAME, hw, hw:ADDR, dev or dev:N");
}

CardSelection card_selection_from_environment()
{
    const char* value = std::getenv(CARD_VARIABLE);
    // A string_view must not be built from a null pointer, so an unset variable is parsed as the
    // empty value.
    return parse_card_selection(value ? value : "");
}
