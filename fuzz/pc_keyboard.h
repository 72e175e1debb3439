// SPDX-License-Identifier: MIT
// The key words a PC keyboard gives through the BIOS keyboard service
// (scan code high, character low), written out key by key for the fuzz
// targets' checks, apart from the host's own tables.
#pragma once

#include <cstdint>

enum class PcKey {
    none,    // no key of a PC keyboard gives this word
    plain,   // a key alone, or with Shift or Ctrl
    alt,     // only a key held with Alt gives it
    escape,  // Esc, or Ctrl+[ : the words with the ESC character
};

PcKey pc_key(uint16_t word);
