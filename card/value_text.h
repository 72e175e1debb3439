// SPDX-License-Identifier: MIT
// Values typed by a user, as an error line shows them.
#pragma once

#include <string>
#include <string_view>

// A value from the command line or the environment as an error line shows
// it: control bytes (and, within quotes, quotes and backslashes) written as
// \xNN, so that the line stays one line and nothing reaches the terminal raw.
std::string printable_value(std::string_view value);
std::string quoted_value(std::string_view value);

// Why a card name that card_facts::valid_card_name refuses is refused, then
// the rule: "it has 49 characters, one more than a name may have (use 1-48
// letters, ...)".
std::string card_name_refusal(std::string_view name);
