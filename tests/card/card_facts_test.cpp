// SPDX-License-Identifier: MIT
// Numbers as users type them for a card, and the switch block's range.
#include "card_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// Folds the status and the out-parameter into one optional, so a table row can state a refusal as
// nullopt. The length goes in separately, so a trailing character such as the blank in "1 " is
// part of what is parsed.
std::optional<uint32_t> parsed(const char* text)
{
    uint32_t value = 0;
    if (!card_facts::parse_number(text, std::strlen(text), &value))
        return std::nullopt;
    return value;
}

TEST(CardNumbers, DecimalOrHexAfter0xAndNothingElse)
{
    // A leading 0 does not mean octal: "010" is 10, not 8. 4294967295 is the largest uint32_t; one
    // more is refused, not wrapped to 0.
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"0", 0u},
        {"704", 704u},
        {"0x2C0", 0x2C0u},
        {"0X3f0", 0x3F0u},
        {"010", 10u},
        {"4294967295", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x1g", std::nullopt},
        {"2C0", std::nullopt},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
        {"0x0x1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text), c.value) << '"' << c.text << '"';
}

TEST(CardSwitches, SetMultiplesOf16From0x200To0x3F0)
{
    // The sweep runs past both ends, so 0x1F0 and 0x400 must fail although they are multiples of
    // 16.
    for (uint32_t base = 0; base < 0x500; ++base)
        EXPECT_EQ(card_facts::valid_switch_base(base), base >= 512 && base <= 1008 && base % 16 == 0) << base;
}

}  // namespace
