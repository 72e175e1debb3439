// SPDX-License-Identifier: MIT
// Faults the targets have found and that are not fixed yet. CI names them in
// PXB_FUZZ_KNOWN_FAULTS (see fuzz/known_faults), so that a target goes on
// looking for new ones instead of stopping at the same one; a run without
// the variable reports them all.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

inline bool known_fault(std::string_view tag)
{
    const char* list = std::getenv("PXB_FUZZ_KNOWN_FAULTS");
    if (list == nullptr)
        return false;
    const std::string padded = " " + std::string(list) + " ";
    return padded.find(" " + std::string(tag) + " ") != std::string::npos;
}
