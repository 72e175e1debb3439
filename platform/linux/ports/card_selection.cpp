/*
 * Turns the text of one environment variable into a CardSelection. card_selection_from_environment
 * fetches the text and hands it to parse_card_selection, which starts from a default selection and
 * changes only what the text names. A text it cannot accept leaves through bad_value as a
 * std::invalid_argument that quotes the value.
 */
#include "card_selection.h"

#include "number_text.h"
#include "sim_card.h"

#include <cstdlib>

namespace {

std::invalid_argument bad_value(std::string_view value, std::string_view why)
{
    return std::invalid_argument(std::string(CARD_VARIABLE) + "=\"" + std::string(value) + "\" " +
                                 std::string(why));
}

}  // namespace

CardSelection parse_card_selection(std::string_view value)
{
    CardSelection selection;
    // An unset variable arrives as an empty string, so it selects the same default as "sim".
    if (value.empty() || value == "sim")
        return selection;
    if (value.starts_with("sim:")) {
        std::string_view name = value.substr(4);
        if (!sim::valid_card_name(name))
            throw bad_value(value, "has an invalid card name: use 1-48 letters, digits, '.', '_' or '-', "
                                   "not starting with '.' or '-'");
        selection.sim_card = std::string(name);
        return selection;
    }
    if (value == "hw" || value.starts_with("hw:")) {
        selection.kind = CardSelection::Kind::hw;
        if (value == "hw")
            return selection;
        auto base = sim::parse_number(value.substr(3));
        if (!base || !sim::valid_base(*base))
            throw bad_value(value, "has an invalid base address: SW1 sets a multiple of 0x10 "
                                   "from 0x200 to 0x3F0");
        // valid_base has to pass first: the cast to 16 bits would silently cut a larger number.
        selection.hw_base = static_cast<uint16_t>(*base);
        return selection;
    }
    throw bad_value(value, "names no card: use sim, sim:NAME, hw or hw:ADDR");
}

CardSelection card_selection_from_environment()
{
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    const char* value = std::getenv(CARD_VARIABLE);
    return parse_card_selection(value ? value : "");
}
