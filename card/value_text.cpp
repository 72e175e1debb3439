// SPDX-License-Identifier: MIT
#include "value_text.h"

#include "card_facts.h"

#include <cstdio>

namespace {

std::string escaped(std::string_view value, bool in_quotes)
{
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (in_quotes && (c == '"' || c == '\\'))) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            text += code;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string printable_value(std::string_view value)
{
    return escaped(value, false);
}

std::string quoted_value(std::string_view value)
{
    // Appended, not `"\"" + text`: GCC 12 at -O3 sees an overlap that cannot
    // be in the insert at the front (-Wrestrict, GCC bug 105329).
    std::string text(1, '"');
    text += escaped(value, true);
    text += '"';
    return text;
}

std::string card_name_refusal(std::string_view name)
{
    std::string why;
    if (name.empty()) {
        why = "it is empty";
    } else if (name.size() > card_facts::CARD_NAME_MAX) {
        const std::size_t over = name.size() - card_facts::CARD_NAME_MAX;
        why = "it has " + std::to_string(name.size()) + " characters, " +
              (over == 1 ? std::string("one") : std::to_string(over)) + " more than a name may have";
    } else if (name[0] == '.' || name[0] == '-') {
        why = std::string("it starts with '") + name[0] + "'";
    } else {
        for (char c : name) {
            if (!card_facts::valid_card_name(&c, 1) && c != '.' && c != '-') {
                why = "it holds " + quoted_value(std::string_view(&c, 1));
                break;
            }
        }
    }
    return why + " (" + card_facts::CARD_NAME_RULE + ")";
}
