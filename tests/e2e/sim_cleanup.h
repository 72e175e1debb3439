// SPDX-License-Identifier: MIT
// Removal of a simulated card that a test made, so that no shared memory
// outlives the test.
#pragma once

#include <string>
#include <string_view>

namespace pxb::e2e {

// True when it was there to remove.
bool remove_simulated_card(const std::string& name);

// A simulated card of the test's own: a name no other test uses (see
// unique_card_name), no card under it at the start, and whatever card is
// under it removed when the guard goes, also when an assertion returned
// early. The one way a test makes a card it names itself.
class TestCard {
public:
    explicit TestCard(std::string_view tag = "");
    ~TestCard();
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The cards of unique_card_name ("e2e-<pid>-...") whose process has ended:
// a test that the test runner stopped (a timeout ends it without its
// destructors) leaves its cards behind, and the next test removes them.
// Returns how many it removed.
int remove_cards_of_ended_tests();

// The same for the cards named "<prefix><pid>-..." (prefix "e2e-" above).
int remove_cards_of_ended_processes(const std::string& prefix);

}  // namespace pxb::e2e
