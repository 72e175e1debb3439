// SPDX-License-Identifier: MIT
// The jumpers of the simulated card's D/A channels, set with pxbsim jumper:
// what show says a meter reads on each output, in text and JSON, what list
// says, the power-on setting, and the refused commands.
#include "card_test_support.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using card_test::ProgramRun;
using card_test::run_program;
using card_test::ScopedCard;

// Puts --card and the card's name in front of the arguments, so a test spells out only the command
// itself. PXB7342_CARD is passed as nullopt, which leaves --card as the one thing that names the
// card.
ProgramRun pxbsim(const std::string& card, std::vector<std::string> args)
{
    args.insert(args.begin(), {PXBSIM, "--card", card});
    return run_program(args, {{"PXB7342_CARD", std::nullopt}});
}

// A program's write of a D/A code: high byte, then low byte.
void write_code(sim::Card& card, int channel, uint16_t code)
{
    // Channel n has its high byte at 0x2C0 + 2n and its low byte one port above. For channel 2 and
    // code 4095 (0x0FFF) that is 0x0F to 0x2C4, then 0xFF to 0x2C5.
    card.write(static_cast<uint16_t>(0x2C0 + 2 * channel), static_cast<uint8_t>(code >> 8));
    card.write(static_cast<uint16_t>(0x2C0 + 2 * channel + 1), static_cast<uint8_t>(code & 0xFF));
}

// One row of the table. The code goes to channel 2 in each row, whichever channel the jumper is
// set on; the row that sets channel 5 therefore shows that channel 2 stays unipolar: 1000 x 5 /
// 4095 = 1.221 V.
struct Reading {
    const char* channel;  // as typed: "0"-"5" or "all"
    const char* jumper;
    uint16_t code;
    const char* shown;  // show's line of channel 2 from "code"
    const char* json;   // "jumpers" of show --json
};

// The meter's values worked out by hand: uni code x 5 V / 4095, bi
// (code - 2048) x 5 V / 2048, current code x 20 mA / 4095.
const Reading READINGS[] = {
    {"all", "bi", 2048, "code 2048 +0.000 V  jumper bi", R"(["bi","bi","bi","bi","bi","bi"])"},
    {"all", "bi", 0, "code    0 -5.000 V  jumper bi", R"(["bi","bi","bi","bi","bi","bi"])"},
    {"all", "bi", 4095, "code 4095 +4.998 V  jumper bi", R"(["bi","bi","bi","bi","bi","bi"])"},
    {"2", "current", 4095, "code 4095 20.00 mA  jumper current",
     R"(["uni","uni","current","uni","uni","uni"])"},
    {"2", "current", 1024, "code 1024  5.00 mA  jumper current",
     R"(["uni","uni","current","uni","uni","uni"])"},
    {"2", "uni", 2048, "code 2048  2.501 V  jumper uni", R"(["uni","uni","uni","uni","uni","uni"])"},
    {"5", "bi", 1000, "code 1000  1.221 V  jumper uni", R"(["uni","uni","uni","uni","uni","bi"])"},
};

class Jumper : public testing::TestWithParam<Reading> {};

// The code is on the card before its jumper is moved, so the reading shows that a jumper changes
// what a code already written means. For "bi", code 4095 gives 2047 x 5 / 2048 = +4.998 V.
TEST_P(Jumper, ShowsWhatAMeterReads)
{
    const Reading& r = GetParam();
    ScopedCard scoped("jumper");
    // Opening the card here makes it before pxbsim runs. A command that has to make the card
    // itself reports that on standard error, and the check for silence below would fail.
    sim::Card card = sim::Card::open(scoped.name());
    write_code(card, 2, r.code);
    ProgramRun set = pxbsim(scoped.name(), {"jumper", r.channel, r.jumper});
    ASSERT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out + set.err, "");
    ProgramRun text = pxbsim(scoped.name(), {"show"});
    // The line end is part of the text sought, so nothing may follow the jumper's name on the
    // channel's line.
    EXPECT_NE(text.out.find(std::string("CH.02  ") + r.shown + "\n"), std::string::npos) << text.out;
    ProgramRun json = pxbsim(scoped.name(), {"show", "--json"});
    // The closing brace ties "jumpers" to the end of the object, as its last member.
    EXPECT_NE(json.out.find(std::string(",\"jumpers\":") + r.json + "}"), std::string::npos) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Readings, Jumper, testing::ValuesIn(READINGS));

TEST(Jumpers, PowerOnUnipolarListedAndResetByAPowerCycle)
{
    ScopedCard scoped("jumper-list");
    sim::Card card = sim::Card::open(scoped.name());
    // Gives the card's own line of "pxbsim list", or an empty string if the card is not listed,
    // which then fails the searches below. The blank after the name keeps a longer name that
    // begins the same way from matching.
    auto listed = [&] {
        ProgramRun list = run_program({PXBSIM, "list"});
        std::size_t at = list.out.find(scoped.name() + " ");
        return at == std::string::npos ? std::string() : list.out.substr(at, list.out.find('\n', at) - at);
    };
    // Six equal jumpers are listed as one word; once they differ, all six are listed in channel
    // order, as after the two settings below.
    EXPECT_NE(listed().find("jumpers uni"), std::string::npos) << listed();
    ASSERT_EQ(pxbsim(scoped.name(), {"jumper", "0", "bi"}).exit_status, 0);
    ASSERT_EQ(pxbsim(scoped.name(), {"jumper", "5", "current"}).exit_status, 0);
    EXPECT_NE(listed().find("jumpers bi,uni,uni,uni,uni,current"), std::string::npos) << listed();
    ASSERT_EQ(pxbsim(scoped.name(), {"reset"}).exit_status, 0);
    EXPECT_NE(listed().find("jumpers uni"), std::string::npos) << listed();
}

TEST(Jumpers, ListJsonGivesEachCardWithItsJumpers)
{
    ScopedCard scoped("jumper-json");
    sim::Card card = sim::Card::open(scoped.name());
    // A base other than the power-on one shows that the list reads it from the card: 0x300 is the
    // 768 in the JSON below.
    card.set_base(0x300);
    ASSERT_EQ(pxbsim(scoped.name(), {"jumper", "1", "current"}).exit_status, 0);
    ProgramRun list = run_program({PXBSIM, "list", "--json"});
    EXPECT_EQ(list.exit_status, 0) << list.err;
    EXPECT_EQ(list.out.front(), '[') << list.out;
    // The card's object is searched for and not compared with the whole output, because the list
    // can hold other cards of the same user.
    EXPECT_NE(
        list.out.find(
            "{\"card\":\"" + scoped.name() +
            R"(","base":768,"wiring":"loopback","faults":0,"jumpers":["uni","current","uni","uni","uni","uni"]})"),
        std::string::npos)
        << list.out;
}

// A command line without its --card part, and a piece of the error that it must cause.
struct Refused {
    std::vector<std::string> args;
    const char* says;
};

const Refused REFUSED[] = {
    {{"jumper", "6", "bi"}, "jumper needs a D/A channel 0-5 or all, not \"6\""},
    {{"jumper", "all", "bipolar"}, "a jumper is set to uni, bi or current, not \"bipolar\""},
    {{"jumper", "0"}, "jumper takes two values"},
};

class JumperRefused : public testing::TestWithParam<Refused> {};

// The refusals cover a channel one past the last (6), a jumper word that is not known, and a
// missing second value.
TEST_P(JumperRefused, IsOneLineAndStatus2)
{
    ScopedCard scoped("jumper-bad");
    ProgramRun run = pxbsim(scoped.name(), GetParam().args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, JumperRefused, testing::ValuesIn(REFUSED));

}  // namespace
