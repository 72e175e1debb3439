// SPDX-License-Identifier: MIT
// pxbio probe on the simulated card: the answer the card's segment gives
// (fitted, the fault "absent", SW1 set elsewhere), its exit status, its JSON
// read by a JSON parser, and not one write on the bus.
#include "harness.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tools_test {
namespace {

using card_test::ScopedCard;
using nlohmann::json;

struct ProbeCase {
    const char* name;
    std::vector<std::vector<std::string>> setup;  // pxbsim commands
    bool answering;
    unsigned input_word;  // what the inputs read at 0x2C0
    std::string line;     // after "sim:CARD: "
};

void PrintTo(const ProbeCase& c, std::ostream* out)
{
    *out << c.name;
}

const ProbeCase PROBES[] = {
    {"Fitted", {{"set-di", "0x1234"}}, true, 0x1234, "a card answers at 0x2C0 (inputs 0x1234)"},
    // A real card like this one reads as an empty bus; the simulated one
    // knows it is there.
    {"FittedWithAllInputsHigh",
     {{"set-di", "0xFFFF"}},
     true,
     0xFFFF,
     "a card answers at 0x2C0 (inputs 0xFFFF)"},
    {"Absent",
     {{"fault", "add", "absent"}},
     false,
     0xFFFF,
     "no card answers at 0x2C0: the simulated card has the fault \"absent\""},
    {"SetElsewhere",
     {{"base", "0x3F0"}},
     false,
     0xFFFF,
     "no card answers at 0x2C0: the simulated card's SW1 is set to 0x3F0"},
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, AnswersFromTheSimulatedCardWithItsStatusAndWritesNothing)
{
    const ProbeCase& c = GetParam();
    ScopedCard card("pxbio-probe");
    for (const std::vector<std::string>& command : c.setup)
        pxbsim(card.name(), command);
    pxbsim(card.name(), {"log", "-n", "0"});
    const int status = c.answering ? 0 : 1;

    ProgramRun text = run_on(card.name(), {PXBIO, "probe"});
    EXPECT_EQ(text.exit_status, status) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, "sim:" + card.name() + ": " + c.line + "\n");

    ProgramRun run = run_on(card.name(), {PXBIO, "probe", "--json"});
    EXPECT_EQ(run.exit_status, status) << run.err;
    ASSERT_EQ(run.out_lines().size(), 1u) << run.out;
    const json answer = json::parse(run.out);
    EXPECT_EQ(answer, (json{{"card", "sim:" + card.name()},
                            {"base", 0x2C0},
                            {"answering", c.answering},
                            {"input_word", c.input_word},
                            {"certain", true}}))
        << run.out;

    const std::vector<Access> log = bus_log(card.name());
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const Access& a) { return a.dir == 'W'; }))
        << testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Cards, Probe, ::testing::ValuesIn(PROBES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tools_test
