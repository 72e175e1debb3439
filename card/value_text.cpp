// SPDX-License-Identifier: MIT
#include "value_text.h"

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
    return "\"" + escaped(value, true) + "\"";
}
