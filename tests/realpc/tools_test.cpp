// SPDX-License-Identifier: MIT
// pxbtest and pxbio in the guest on PXB7342_CARD=hw: on a PC with no card,
// and on one whose input ports read a fixed word that no output can move.

#include "guest.h"

#include "card_test_support.h"
#include "card_trace.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using pxb::realpc::GUEST_INPUT_WORD;
using pxb::realpc::GuestInputs;
using pxb::realpc::GuestRun;
using pxb::realpc::shared_guest;

using NoCard = pxb::realpc::InTheGuest;
using FixedInputs = pxb::realpc::InTheGuest;

const std::vector<std::string> ON_HW = {"PXB7342_CARD=hw"};

std::string command_line(const char* program, const std::vector<std::string>& args)
{
    std::string line = std::string("/opt/pxb/bin/") + program;
    for (const std::string& arg : args)
        line += " " + arg;
    return line;
}

// The writes of pxbtest ARGS on a simulated card that does not answer.
std::vector<std::string> writes_on_an_absent_simulated_card(const std::vector<std::string>& args)
{
    card_test::ScopedCard card("realpc-absent");
    card_test::ProgramRun fault =
        card_test::run_program({PXBSIM, "--card", card.name(), "fault", "add", "absent"});
    EXPECT_EQ(fault.exit_status, 0) << fault.err;
    std::vector<std::string> argv = {PXBTEST};
    argv.insert(argv.end(), args.begin(), args.end());
    card_test::ProgramRun run = card_test::run_program(argv, {{"PXB7342_CARD", "sim:" + card.name()}});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    return pxb::test::bus_writes(card.name());
}

TEST_F(NoCard, PxbtestNamesTheAbsentCardAndWritesWhatItWritesToAnAbsentSimulatedOne)
{
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::none);
    pc.writes_since_last_marker();  // the cases before
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
        SCOPED_TRACE(command_line("pxbtest", args));
        GuestRun run = pc.run(ON_HW, command_line("pxbtest", args));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.empty()) << run.err.front();
        ASSERT_FALSE(run.out.empty());
        if (args.empty()) {
            EXPECT_NE(std::find(run.out.begin(), run.out.end(), "no card answers at 0x2C0"), run.out.end())
                << testing::PrintToString(run.out);
            EXPECT_EQ(run.out.back(), "result: NO CARD");
        } else {
            ASSERT_EQ(run.out.size(), 1u) << testing::PrintToString(run.out);
            EXPECT_EQ(json::parse(run.out[0]).at("result"), "no-card") << run.out[0];
        }
        EXPECT_EQ(pc.writes_since_last_marker(), writes_on_an_absent_simulated_card(args));
    }
}

// What pxbio probe --json says of the real card at 0x2C0: never certain.
json real_card_probe(bool answering, unsigned input_word)
{
    return {{"card", "hw:0x2C0"},
            {"base", 0x2C0},
            {"answering", answering},
            {"input_word", input_word},
            {"certain", false}};
}

// Real port reads where nothing decodes the address: 0xFF in each byte. The
// probe cannot tell that from a card with every input high, and says so.
TEST_F(NoCard, PxbioProbeReadsAnEmptyBusSaysItCannotBeSureAndWritesNothing)
{
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::none);
    pc.writes_since_last_marker();
    GuestRun text = pc.run(ON_HW, command_line("pxbio", {"probe"}));
    EXPECT_EQ(text.status, 1) << testing::PrintToString(text.err);
    EXPECT_EQ(text.out, std::vector<std::string>{"hw:0x2C0: every read at 0x2C0 gave 0xFFFF: no card answers "
                                                 "there, or one does with all 16 inputs high (probe writes "
                                                 "nothing, so it cannot tell)"});
    GuestRun run = pc.run(ON_HW, command_line("pxbio", {"probe", "--json"}));
    EXPECT_EQ(run.status, 1) << testing::PrintToString(run.err);
    ASSERT_EQ(run.out.size(), 1u) << testing::PrintToString(run.out);
    EXPECT_EQ(json::parse(run.out[0]), real_card_probe(false, 0xFFFF)) << run.out[0];
    EXPECT_EQ(pc.writes_since_last_marker(), std::vector<std::string>{});
}

TEST_F(FixedInputs, PxbtestNamesEveryBitStuckAtItsInputAndLeavesTheCardAt0)
{
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::fixed_word);
    pc.writes_since_last_marker();
    GuestRun run = pc.run(ON_HW, command_line("pxbtest", {"--json"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(run.out.size(), 1u) << testing::PrintToString(run.out);
    json report = json::parse(run.out[0]);
    EXPECT_EQ(report.at("result"), "fail");
    // An input held at 1 never reads the 0 written to its output: stuck at
    // 1; one held at 0 never reads the 1.
    std::map<int, std::string> expected;
    std::map<int, std::string> found;
    for (int bit = 0; bit < 16; ++bit)
        expected[bit] = (GUEST_INPUT_WORD >> bit & 1) ? "stuck-1" : "stuck-0";
    for (const json& bit : report.at("bits"))
        found[bit.at("bit").get<int>()] = bit.at("status").get<std::string>();
    EXPECT_EQ(found, expected) << run.out[0];

    // The last write to each D/A register (0x2C0-0x2CB) and output port
    // (0x2CC, 0x2CD) is 0.
    std::map<std::string, std::string> last_value;
    for (const std::string& write : pc.writes_since_last_marker())
        last_value[write.substr(2, 5)] = write.substr(8);
    std::map<std::string, std::string> all_at_0;
    for (unsigned port = 0x2C0; port <= 0x2CD; ++port) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%03X", port);
        all_at_0[text] = "0x00";
    }
    EXPECT_EQ(last_value, all_at_0);
}

TEST_F(FixedInputs, PxbioReadsTheFixedWordAndWritesAWordInTwoBytes)
{
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::fixed_word);
    pc.writes_since_last_marker();
    GuestRun di = pc.run(ON_HW, command_line("pxbio", {"di"}));
    EXPECT_EQ(di.status, 0) << testing::PrintToString(di.err);
    char word[8];
    std::snprintf(word, sizeof word, "0x%04X", GUEST_INPUT_WORD);
    EXPECT_EQ(di.out, std::vector<std::string>{word});
    EXPECT_EQ(pc.writes_since_last_marker(), std::vector<std::string>{});

    GuestRun out = pc.run(ON_HW, command_line("pxbio", {"do", "0x1234"}));
    EXPECT_EQ(out.status, 0) << testing::PrintToString(out.err);
    EXPECT_EQ(pc.writes_since_last_marker(), (std::vector<std::string>{"W 0x2CD 0x34", "W 0x2CC 0x12"}));
}

TEST_F(FixedInputs, PxbioProbeFindsTheCardByItsInputWordAndWritesNothing)
{
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::fixed_word);
    pc.writes_since_last_marker();
    GuestRun run = pc.run(ON_HW, command_line("pxbio", {"probe", "--json"}));
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.err);
    ASSERT_EQ(run.out.size(), 1u) << testing::PrintToString(run.out);
    EXPECT_EQ(json::parse(run.out[0]), real_card_probe(true, GUEST_INPUT_WORD)) << run.out[0];
    EXPECT_EQ(pc.writes_since_last_marker(), std::vector<std::string>{});
}

// The real card's ports are granted per thread: a thread started after the
// open has them; one started before claims them at its first call, which
// needs the privilege still. Privileges are given up only in a process of
// one thread (capabilities, too, are per thread).
TEST_F(FixedInputs, TheCardApiWritesFromThreadsStartedBeforeAndAfterTheOpen)
{
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::fixed_word);
    pc.writes_since_last_marker();
    GuestRun kept = pc.run({}, command_line("card_api_threads", {"keep", "0x1234", "0x5678"}));
    EXPECT_EQ(kept.status, 0) << testing::PrintToString(kept.err);
    EXPECT_EQ(kept.out, (std::vector<std::string>{"open 0", "after 0", "before 0"}));
    EXPECT_EQ(pc.writes_since_last_marker(),
              (std::vector<std::string>{"W 0x2CD 0x34", "W 0x2CC 0x12", "W 0x2CD 0x78", "W 0x2CC 0x56"}));

    GuestRun refused = pc.run({}, command_line("card_api_threads", {"drop", "0x1234", "0x5678"}));
    EXPECT_EQ(refused.status, 0) << testing::PrintToString(refused.err);
    ASSERT_EQ(refused.out.size(), 1u) << testing::PrintToString(refused.out);
    EXPECT_TRUE(refused.out[0].starts_with("open 24 card \"hw\": privileges can be given up only while "
                                           "the process has one thread"))
        << refused.out[0];
    EXPECT_EQ(pc.writes_since_last_marker(), std::vector<std::string>{});

    GuestRun alone = pc.run({}, command_line("card_api_threads", {"drop-alone", "0x1234", "0x5678"}));
    EXPECT_EQ(alone.status, 0) << testing::PrintToString(alone.err);
    EXPECT_EQ(alone.out, (std::vector<std::string>{"open 0", "after 0"}));
    EXPECT_EQ(pc.writes_since_last_marker(), (std::vector<std::string>{"W 0x2CD 0x34", "W 0x2CC 0x12"}));
}

}  // namespace
