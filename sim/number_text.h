// Numbers typed on a command line or in PXB7342_CARD.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// A decimal or 0x-prefixed hexadecimal number, nothing else around it.
inline std::optional<uint32_t> parse_number(std::string_view text)
{
    int radix = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace sim
