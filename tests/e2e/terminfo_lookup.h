// SPDX-License-Identifier: MIT
// A string capability of a terminal type from the terminfo database, kept
// apart because <term.h> defines macros named like ordinary words.
#pragma once

#include <optional>
#include <string>

std::optional<std::string> terminfo_string(const char* term, const char* capability);
