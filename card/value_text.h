// SPDX-License-Identifier: MIT
// Values typed by a user, as an error line shows them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// At most this many characters of a value go into an error line: a longer
// value (a 10 MB batch line, a 100 kB card name) is cut there, ending in
// "…", so that no input makes a flood of an error line.
inline constexpr std::size_t SHOWN_VALUE_MAX = 64;

// A value from the command line, the environment or standard input as an
// error line shows it: its first SHOWN_VALUE_MAX characters (a UTF-8
// sequence is never cut), control bytes (and, within quotes, quotes and
// backslashes) written as \xNN, so that the line stays one line and nothing
// reaches the terminal raw.
std::string printable_value(std::string_view value);
std::string quoted_value(std::string_view value);

// A whole line made of such values (a message) with its control bytes
// written as \xNN, not cut.
std::string printable_text(std::string_view text);

// Why a card name that card_facts::valid_card_name refuses is refused, then
// the rule: "it has 49 characters, one more than a name may have (use 1-48
// letters, ...)".
std::string card_name_refusal(std::string_view name);
