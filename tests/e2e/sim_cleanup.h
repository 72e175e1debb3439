// SPDX-License-Identifier: MIT
// Removal of a simulated card that a test made, so that no shared memory
// outlives the test.
#pragma once

#include <string>

namespace pxb::e2e {

void remove_simulated_card(const std::string& name);

// The cards of unique_card_name ("e2e-<pid>-...") whose process has ended:
// a test that the test runner stopped (a timeout ends it without its
// destructors) leaves its cards behind, and the next test removes them.
// Returns how many it removed.
int remove_cards_of_ended_tests();

}  // namespace pxb::e2e
