// SPDX-License-Identifier: MIT
#include "card_selection.h"

#include "card_facts.h"

#include <cstdlib>

namespace {

// Turns the text of PXB7342_CARD into a CardSelection by trying the sim, hw and dev forms in turn;
// fields that a form does not set keep their defaults. The environment reader hands its text to
// the parser, and a refused value leaves as an exception built here, with the value quoted and
// escaped.
std::invalid_argument bad_value(std::string_view value, std::string_view why)
{
    return std::invalid_argument(std::string(CARD_VARIABLE) + "=" + quoted_value(value) + " " +
                                 std::string(why));
}

}  // namespace

CardSelection parse_card_selection(std::string_view value)
{
    CardSelection selection;
    if (value.empty() || value == "sim")
        return selection;
    if (value.starts_with("sim:")) {
        // "sim:" alone leaves an empty name, which is refused.
        std::string_view name = value.substr(4);
        if (!card_facts::valid_card_name(name.data(), name.size()))
            throw bad_value(value, "has an invalid card name: " + card_name_refusal(name));
        selection.sim_card = std::string(name);
        return selection;
    }
    if (value == "hw" || value.starts_with("hw:")) {
        selection.kind = CardSelection::Kind::hw;
        if (value == "hw")
            return selection;
        const std::string_view text = value.substr(3);
        uint32_t base = 0;
        // "hw:704" and "hw:0x2C0" give the same base, while "hw:0x2C8" parses but is no multiple
        // of 0x10. The range check also keeps the cast to 16 bits lossless.
        if (!card_facts::parse_number(text.data(), text.size(), &base) ||
            !card_facts::valid_switch_base(base))
            throw bad_value(value, std::string("has an invalid base address: ") + card_facts::SW1_RULE);
        selection.hw_base = static_cast<uint16_t>(base);
        return selection;
    }
    if (value == "dev" || value.starts_with("dev:")) {
        selection.kind = CardSelection::Kind::dev;
        if (value == "dev")
            return selection;
        const std::string_view text = value.substr(4);
        // The size test comes first, so "dev:" never reads text[0].
        if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + DEV_CARDS)
            throw bad_value(value, "has an invalid card number: the driver numbers its cards 0 to 3");
        selection.dev_card = text[0] - '0';
        return selection;
    }
    throw bad_value(value, "names no card: use sim, sim:NAME, hw, hw:ADDR, dev or dev:N");
}

CardSelection card_selection_from_environment()
{
    const char* value = std::getenv(CARD_VARIABLE);
    // A string_view cannot be built from the null that getenv returns when unset.
    return parse_card_selection(value ? value : "");
}
