// SPDX-License-Identifier: MIT
#include "value_text.h"

#include "card_facts.h"

#include <cstdio>

namespace {

// Makes typed values fit to be shown in an error line. printable_value and quoted_value first cut
// the value with shown_part and then escape what is left, so the limit counts characters of the
// input and the shown text can be longer: an escaped byte takes four characters. printable_text
// escapes without cutting, and card_name_refusal uses quoted_value to show the character it
// objects to.
std::string escaped(std::string_view value, bool in_quotes)
{
    std::string text;
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would compare as less than 0x20, and all UTF-8
        // text would be escaped.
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

// The first SHOWN_VALUE_MAX characters of value, or all of it: a
// character starts at every byte but a UTF-8 continuation byte.
std::string_view shown_part(std::string_view value, bool& cut)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if ((static_cast<unsigned char>(value[at]) & 0xC0) == 0x80)
            continue;
        // True at the start of character 65, so a value of exactly 64 characters is returned
        // whole. The cut falls just before that character's first byte, which leaves the sequence
        // before it complete.
        if (characters++ == SHOWN_VALUE_MAX) {
            cut = true;
            return value.substr(0, at);
        }
    }
    cut = false;
    return value;
}

}  // namespace

std::string printable_value(std::string_view value)
{
    bool cut = false;
    const std::string shown = escaped(shown_part(value, cut), false);
    return cut ? shown + "…" : shown;
}

std::string quoted_value(std::string_view value)
{
    bool cut = false;
    // Appended, not `"\"" + text`: GCC 12 at -O3 sees an overlap that cannot
    // be in the insert at the front (-Wrestrict, GCC bug 105329).
    std::string text(1, '"');
    text += escaped(shown_part(value, cut), true);
    text += cut ? "…\"" : "\"";
    return text;
}

std::string printable_text(std::string_view text)
{
    return escaped(text, false);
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
            // Checked alone, '.' and '-' are refused as first characters although they may stand
            // later in a name, so they are excepted here.
            if (!card_facts::valid_card_name(&c, 1) && c != '.' && c != '-') {
                why = "it holds " + quoted_value(std::string_view(&c, 1));
                break;
            }
        }
    }
    return why + " (" + card_facts::CARD_NAME_RULE + ")";
}
