// SPDX-License-Identifier: MIT
// The card of a tool's command line handed to the host, for a tool that runs
// the kit's driver on the host's port bus (pxbtest).
#pragma once

#include "card_option.h"

#include <optional>
#include <string>

// card_named_on_command_line (tool_main.h), handed to the host. existing_only:
// a simulated card that does not exist is refused when the host opens it,
// not made.
ChosenCard card_of_command_line(const std::optional<std::string>& card_option, bool existing_only = false);

// Opens the card handed to the host now; one that this open made (it did not
// exist) is said on standard error, "PROGRAM: simulated card "NAME" did not
// exist: made it in its power-on state", as pxbsim says it. True when it was
// made.
bool open_card_saying_if_made(const char* program, const ChosenCard& card);
