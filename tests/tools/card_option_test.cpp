// SPDX-License-Identifier: MIT
// --card of pxbio and pxbtest: where the driver looks for the card, the name
// the reports give it, and the card the host is to open (PXB7342_CARD is
// left as it was).
#include "card_option.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// One value of --card with the label, base and selection that choose_card must derive from it.
struct OptionCase {
    const char* option;
    const char* label;
    uint16_t base;
    CardSelection selection;
};

// Only the name is set; the other fields keep their defaults, and the comparison relies on those
// defaults for a simulated card.
CardSelection sim_card(const char* name)
{
    CardSelection selection;
    selection.sim_card = name;
    return selection;
}

CardSelection hw_card(uint16_t base)
{
    CardSelection selection;
    selection.kind = CardSelection::Kind::hw;
    selection.hw_base = base;
    return selection;
}

class CardOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CardOption, GivesTheBaseLabelAndCardAndLeavesTheHostVariable)
{
    // No option in the table names this card, so a label or selection taken from the variable
    // instead of the option would fail the comparison.
    setenv("PXB7342_CARD", "sim:kept", 1);
    ChosenCard chosen = choose_card(std::string(GetParam().option));
    EXPECT_EQ(chosen.label, GetParam().label);
    EXPECT_EQ(chosen.base, GetParam().base);
    EXPECT_EQ(chosen.selection, GetParam().selection);
    EXPECT_STREQ(std::getenv("PXB7342_CARD"), "sim:kept");
}

// The short forms are covered beside the full ones: "sim" stands for the card "default", and "hw"
// for the address 0x2C0. A simulated card has the base 0x2C0 whatever its name.
INSTANTIATE_TEST_SUITE_P(Options, CardOption,
                         ::testing::Values(OptionCase{"sim", "sim:default", 0x2C0, sim_card("default")},
                                           OptionCase{"sim:bench-2", "sim:bench-2", 0x2C0,
                                                      sim_card("bench-2")},
                                           OptionCase{"hw", "hw:0x2C0", 0x2C0, hw_card(0x2C0)},
                                           OptionCase{"hw:0x300", "hw:0x300", 0x300, hw_card(0x300)}));

TEST(CardOption, WithoutTheOptionPxb7342CardDecides)
{
    // The address differs from the 0x2C0 of a plain "hw", so the test passes only if the variable
    // was really read.
    setenv("PXB7342_CARD", "hw:0x3F0", 1);
    ChosenCard chosen = choose_card(std::nullopt);
    EXPECT_EQ(chosen.base, 0x3F0);
    EXPECT_EQ(chosen.label, "hw:0x3F0");
}

TEST(CardOption, ABadValueIsOneLineNamingTheOptionAndChangesNothing)
{
    setenv("PXB7342_CARD", "sim:kept", 1);
    // An address between the accepted 0x2C0 and 0x300, an empty name, a word that is neither sim
    // nor hw, and an address above the accepted 0x3F0.
    for (const char* bad : {"hw:0x2C8", "sim:", "card", "hw:0x400"}) {
        try {
            choose_card(std::string(bad));
            // This failure does not end the test, so the remaining values are still tried.
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("--card \"" + std::string(bad) + "\""), std::string::npos)
                << e.what();
        }
        EXPECT_STREQ(std::getenv("PXB7342_CARD"), "sim:kept");
    }
    // A control byte in the value is written out, never sent to the terminal.
    try {
        // The compiler turns \x1b into the single ESC byte here, whereas the doubled backslash in
        // the expected text below stands for the four printable characters \x1B.
        choose_card(std::string("sim:\x1b[2J"));
        ADD_FAILURE() << "a value with ESC accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("--card \"sim:\\x1B[2J\" names no card"), std::string::npos)
            << e.what();
    }
}

}  // namespace
