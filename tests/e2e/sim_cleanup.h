// SPDX-License-Identifier: MIT
// Removal of a simulated card that a test made, so that no shared memory
// outlives the test.
#pragma once

#include <string>

namespace pxb::e2e {

void remove_simulated_card(const std::string& name);

}  // namespace pxb::e2e
