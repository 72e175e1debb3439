// SPDX-License-Identifier: MIT
// No silent new card: pxbio and pxbtest on a card name that names no card yet
// say on standard error that they made it (and pxbtest's reports carry it),
// say nothing on a card that exists, and with --existing-card refuse to make
// one, touching nothing.
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tools_test {
namespace {

using card_test::ScopedCard;
using nlohmann::json;

// One way to run a tool. Each test adds the card's name itself, so a row holds only what differs
// between the tools.
struct Tool {
    // Goes into the names of the cards and, with '-' replaced, into the names of the tests, so it
    // must be unique in the table.
    const char* name;
    // The program's path first, then its words; the tests take the program's name from the path
    // and put an option in right after it.
    std::vector<std::string> args;
};

// pxbio has two rows because an action that writes and one that reads must both announce the card
// they make.
const Tool TOOLS[] = {
    {"pxbtest", {PXBTEST}},
    {"pxbio", {PXBIO, "do", "0x0001"}},
    {"pxbio-di", {PXBIO, "di"}},
};

class NewCard : public testing::TestWithParam<Tool> {};

// The whole expected standard error, newline included. It is compared for equality, so one more
// word from the tool fails the test.
std::string made_line(const std::string& program, const std::string& card)
{
    return program + ": simulated card \"" + card + "\" did not exist: made it in its power-on state\n";
}

// A plain substring search of pxbsim's list, so the name given must not be part of another card's
// name.
bool card_exists(const std::string& card)
{
    card_test::ProgramRun list = card_test::run_program({PXBSIM, "list"});
    return list.out.find(card) != std::string::npos;
}

TEST_P(NewCard, IsAnnouncedOnceAndNotAgain)
{
    const Tool& tool = GetParam();
    // The last part of the path, as the tool calls itself: "/build/pxbio" gives "pxbio". Without a
    // '/', rfind gives npos, npos + 1 wraps to 0, and the whole word is kept.
    const std::string program = tool.args.at(0).substr(tool.args.at(0).rfind('/') + 1);
    ScopedCard card(std::string("new-card-") + tool.name);
    ProgramRun first = run_on(card.name(), tool.args);
    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(first.err, made_line(program, card.name()));
    ProgramRun second = run_on(card.name(), tool.args);
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.err, "");
}

TEST_P(NewCard, ExistingCardRefusesToMakeOne)
{
    const Tool& tool = GetParam();
    ScopedCard card(std::string("no-card-") + tool.name);
    std::vector<std::string> argv = tool.args;
    // Before the action, as in "pxbio --existing-card do 0x0001".
    argv.insert(argv.begin() + 1, "--existing-card");
    ProgramRun run = run_on(card.name(), argv);
    EXPECT_EQ(run.exit_status, 2);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("no simulated card \"" + card.name() + "\""), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // The exit status alone would not show a card made before the refusal.
    EXPECT_FALSE(card_exists(card.name()));

    // The same command line must now pass in silence: the option refuses a card to be made, not
    // one that is there.
    pxbsim(card.name(), {"reset"});
    ProgramRun existing = run_on(card.name(), argv);
    EXPECT_EQ(existing.exit_status, 0) << existing.err;
    EXPECT_EQ(existing.err, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, NewCard, testing::ValuesIn(TOOLS),
                         [](const testing::TestParamInfo<Tool>& info) {
                             std::string name = info.param.name;
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name: "pxbio-di" becomes "pxbio_di".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A file that cannot be opened gives "", so the search for the property fails with an empty text
// shown.
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The reports: "new_card" in JSON, a property in JUnit, a word in the table.
TEST(NewCardReports, SayWhetherTheTestMadeTheCard)
{
    ScopedCard card("new-card-reports");
    const std::string junit = (std::filesystem::temp_directory_path() / (card.name() + ".xml")).string();
    // The order matters: the first run makes the card, the second finds it.
    for (bool made : {true, false}) {
        ProgramRun run = run_on(card.name(), {PXBTEST, "--json", "--junit", junit});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(json::parse(run.out).at("new_card"), made) << run.out;
        const std::string property =
            std::string("<property name=\"new_card\" value=\"") + (made ? "true" : "false") + "\"/>";
        EXPECT_NE(file_text(junit).find(property), std::string::npos) << file_text(junit);
    }
    std::filesystem::remove(junit);
    // Without this the third run would find the card of the first two and the table would not say
    // "made new".
    pxbsim(card.name(), {"remove", card.name()});
    ProgramRun table = run_on(card.name(), {PXBTEST});
    EXPECT_EQ(table.out_lines().at(0), "card sim:" + card.name() + " (made new by this test)");
}

}  // namespace
}  // namespace tools_test
