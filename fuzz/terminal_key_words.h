// SPDX-License-Identifier: MIT
// Bytes from a terminal through a real ncurses screen, set up as the host
// sets up its terminal and taught the host's key sequences, to the key words
// the host's decoder makes of them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The most input a call takes: all of it goes into the screen's pipe before
// the first read.
inline constexpr std::size_t INPUT_LIMIT = 4096;

// terminal: a terminfo name. The first call for each terminal opens its
// screen; every call starts with no input pending.
std::vector<uint16_t> key_words_from_terminal(const char* terminal, std::string_view bytes);
