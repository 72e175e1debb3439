// pxbsim, the simulated card's tool: what it shows of a card a program has
// used, its log, the settings it makes from outside, and its usage errors.

#include "card_test_support.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using card_test::EnvChanges;
using card_test::ProgramRun;
using card_test::RunningProgram;
using card_test::ScopedCard;
using card_test::run_program;

class Pxbsim : public testing::Test {
protected:
    ScopedCard scoped{"pxbsim"};
    const std::string& card = scoped.name();

    ProgramRun pxbsim(std::vector<std::string> args, EnvChanges env = {{"PXB7342_CARD", std::nullopt}})
    {
        args.insert(args.begin(), {PXBSIM, "--card", card});
        return run_program(args, env);
    }

    // The one line of standard output of a successful command.
    std::string output_of(std::vector<std::string> args)
    {
        ProgramRun run = pxbsim(std::move(args));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    }

    void program(std::vector<std::string> commands)
    {
        commands.insert(commands.begin(), BUS_PROBE);
        ProgramRun run = run_program(commands, {{"PXB7342_CARD", "sim:" + card}});
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }

    std::string json(const std::string& da, unsigned output, unsigned input, const char* wiring, unsigned base = 704)
    {
        return "{\"card\":\"" + card + "\",\"base\":" + std::to_string(base) + ",\"da\":[" + da +
               "],\"do\":" + std::to_string(output) + ",\"di\":" + std::to_string(input) + ",\"wiring\":\"" +
               wiring + "\"}\n";
    }
};

TEST_F(Pxbsim, ShowsWhatAProgramLeftOnTheCard)
{
    program({"init", "0", "0x2C0", "da", "5", "4095", "da", "0", "2048", "do", "0", "0x55", "do", "1", "0xAA"});
    EXPECT_EQ(output_of({"show", "--json"}), json("2048,0,0,0,0,4095", 0xAA55, 0xAA55, "loopback"));

    std::string text = output_of({"show"});
    EXPECT_NE(text.find("\"" + card + "\" at ports 0x2C0-0x2CF"), std::string::npos) << text;
    EXPECT_NE(text.find("CH.00  code 2048  2.501 V"), std::string::npos) << text;
    EXPECT_NE(text.find("CH.05  code 4095  5.000 V"), std::string::npos) << text;
    EXPECT_NE(text.find("CH.03  code    0  0.000 V"), std::string::npos) << text;
    EXPECT_NE(text.find("digital output  0xAA55"), std::string::npos) << text;
    EXPECT_NE(text.find("digital input   0xAA55"), std::string::npos) << text;
    EXPECT_NE(text.find("wiring loopback"), std::string::npos) << text;
}

TEST_F(Pxbsim, MakesACardNeverUsedInItsPowerOnState)
{
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
    EXPECT_EQ(output_of({"log"}), "");
    EXPECT_EQ(output_of({"log", "--json"}), "[]\n");
}

TEST_F(Pxbsim, LogListsEveryAccess)
{
    program({"init", "0", "0x2C0", "da", "5", "4095", "di", "0", "in", "0x2C0"});
    EXPECT_EQ(output_of({"log"}), "1 W 0x2CA 0x0F\n2 W 0x2CB 0xFF\n3 R 0x2CF 0x00\n4 R 0x2C0 0xFF\n");
    EXPECT_EQ(output_of({"log", "--json"}),
              "[{\"seq\":1,\"dir\":\"W\",\"port\":714,\"value\":15},"
              "{\"seq\":2,\"dir\":\"W\",\"port\":715,\"value\":255},"
              "{\"seq\":3,\"dir\":\"R\",\"port\":719,\"value\":0},"
              "{\"seq\":4,\"dir\":\"R\",\"port\":704,\"value\":255}]\n");
    EXPECT_EQ(output_of({"log", "-n", "2"}), "3 R 0x2CF 0x00\n4 R 0x2C0 0xFF\n");
    EXPECT_EQ(output_of({"log", "-n", "1", "--json"}), "[{\"seq\":4,\"dir\":\"R\",\"port\":704,\"value\":255}]\n");
    EXPECT_EQ(output_of({"log", "-n", "0"}), "");
    EXPECT_EQ(output_of({"log", "-n", "0x10"}), output_of({"log"}));
}

TEST_F(Pxbsim, LogFollowPrintsAccessesAsTheyCome)
{
    program({"init", "0", "0x2C0", "do", "0", "1", "do", "0", "2", "do", "0", "3"});
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow", "-n", "2"});
    EXPECT_EQ(follow.next_line(), "2 W 0x2CD 0x02");
    EXPECT_EQ(follow.next_line(), "3 W 0x2CD 0x03");
    program({"init", "0", "0x2C0", "do", "1", "0x44"});
    EXPECT_EQ(follow.next_line(), "4 W 0x2CC 0x44");

    // Across a power cycle the log starts again at 1.
    EXPECT_EQ(pxbsim({"reset"}).exit_status, 0);
    program({"init", "0", "0x2C0", "do", "1", "0x45"});
    EXPECT_EQ(follow.next_line(), "1 W 0x2CC 0x45");
    follow.send_signal(SIGTERM);
    EXPECT_EQ(follow.finish().signal, SIGTERM);
}

TEST_F(Pxbsim, LogFollowJsonGivesOneObjectALine)
{
    program({"init", "0", "0x2C0", "do", "0", "1"});
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow", "--json"});
    EXPECT_EQ(follow.next_line(), "{\"seq\":1,\"dir\":\"W\",\"port\":717,\"value\":1}");
    program({"init", "0", "0x2C0", "di", "1"});
    EXPECT_EQ(follow.next_line(), "{\"seq\":2,\"dir\":\"R\",\"port\":718,\"value\":0}");
}

TEST_F(Pxbsim, SetDiSetsTheSwitchesThatTheProgramsRead)
{
    program({"init", "0", "0x2C0", "do", "0", "0x0F"});
    EXPECT_EQ(output_of({"set-di", "0xA55A"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0xA55A, "switches"));
    ProgramRun run = run_program({BUS_PROBE, "init", "0", "0x2C0", "di", "0", "di", "1"},
                                 {{"PXB7342_CARD", "sim:" + card}});
    EXPECT_EQ(run.out, "main\ninit 0\ndi 0 0x5A\ndi 0 0xA5\n");

    EXPECT_EQ(output_of({"wiring", "loopback"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0x000F, "loopback"));
    EXPECT_EQ(output_of({"wiring", "switches"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0xA55A, "switches"));
    EXPECT_EQ(output_of({"set-di", "65535"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0xFFFF, "switches"));
}

TEST_F(Pxbsim, BaseMovesTheCardAwayFromThePrograms)
{
    EXPECT_EQ(output_of({"base", "0x300"}), "");
    program({"init", "0", "0x2C0", "da", "5", "4095"});
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback", 0x300));
    program({"init", "0", "0x300", "da", "5", "4095"});
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,4095", 0, 0, "loopback", 0x300));
}

TEST_F(Pxbsim, ResetPowerCyclesTheCard)
{
    program({"init", "0", "0x2C0", "da", "1", "100", "do", "1", "0x80"});
    EXPECT_EQ(output_of({"base", "0x200"}), "");
    EXPECT_EQ(output_of({"set-di", "7"}), "");
    EXPECT_EQ(output_of({"reset"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
    EXPECT_EQ(output_of({"log", "--json"}), "[]\n");
}

TEST_F(Pxbsim, ResetRepairsADamagedCard)
{
    int fd = ::shm_open(sim::segment_name(card).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64), 0);
    ::close(fd);
    ProgramRun broken = pxbsim({"show", "--json"});
    EXPECT_EQ(broken.exit_status, 2);
    EXPECT_EQ(broken.out, "");
    ASSERT_EQ(broken.err_lines().size(), 1u) << broken.err;
    EXPECT_NE(broken.err.find("'pxbsim --card " + card + " reset'"), std::string::npos) << broken.err;
    EXPECT_EQ(output_of({"reset"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
}

TEST_F(Pxbsim, TakesTheCardFromTheVariableLikeThePrograms)
{
    ProgramRun run = run_program({PXBSIM, "show", "--json"}, {{"PXB7342_CARD", "sim:" + card}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, json("0,0,0,0,0,0", 0, 0, "loopback"));

    ScopedCard other("other");
    run = run_program({PXBSIM, "--card", other.name(), "set-di", "1"}, {{"PXB7342_CARD", "sim:" + card}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(sim::Card::open(other.name()).state().switches, 1);
    EXPECT_EQ(sim::Card::open(card).state().switches, 0);
}

TEST(PxbsimHelp, DocumentsTheCommandsAndTheCardsItMakes)
{
    ProgramRun run = run_program({PXBSIM, "--help"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* text : {"show [--json]", "log [--json] [-n N] [--follow]", "set-di WORD",
                             "wiring loopback|switches", "base ADDR", "reset", "--card NAME", "PXB7342_CARD=sim:NAME",
                             "made in its power-on state"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

struct BadUsage {
    const char* name;
    std::vector<std::string> args;
    EnvChanges env;
};

std::ostream& operator<<(std::ostream& out, const BadUsage& c)
{
    return out << c.name;
}

class PxbsimBadUsage : public testing::TestWithParam<BadUsage> {};

TEST_P(PxbsimBadUsage, GivesTheUsageAndStatus2)
{
    ScopedCard scoped("usage");
    std::vector<std::string> args = {PXBSIM};
    for (const std::string& arg : GetParam().args)
        args.push_back(arg == "CARD" ? scoped.name() : arg);
    EnvChanges env = GetParam().env;
    if (env.empty())
        env = {{"PXB7342_CARD", "sim:" + scoped.name()}};
    ProgramRun run = run_program(args, env);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("pxbsim: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nusage: pxbsim [--card NAME] show [--json]\n"), std::string::npos) << run.err;
    // Nothing was changed on the card (a bad value is found first).
    EXPECT_EQ(sim::Card::open(scoped.name()).state().base, 0x2C0);
    EXPECT_EQ(sim::Card::open(scoped.name()).state().wiring, sim::Wiring::loopback);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, PxbsimBadUsage,
    testing::Values(
        BadUsage{"no_command", {}, {}}, BadUsage{"unknown_command", {"bogus"}, {}},
        BadUsage{"unknown_option", {"show", "--xml"}, {}}, BadUsage{"show_with_a_value", {"show", "1"}, {}},
        BadUsage{"follow_on_show", {"show", "--follow"}, {}}, BadUsage{"json_on_reset", {"reset", "--json"}, {}},
        BadUsage{"count_on_show", {"show", "-n", "1"}, {}}, BadUsage{"log_count_missing", {"log", "-n"}, {}},
        BadUsage{"log_count_negative", {"log", "-n", "-3"}, {}},
        BadUsage{"log_count_not_a_number", {"log", "-n", "x"}, {}}, BadUsage{"set_di_no_word", {"set-di"}, {}},
        BadUsage{"set_di_too_large", {"set-di", "0x10000"}, {}},
        BadUsage{"set_di_not_a_number", {"set-di", "12abc"}, {}},
        BadUsage{"set_di_negative", {"set-di", "-1"}, {}}, BadUsage{"wiring_unknown", {"wiring", "crossed"}, {}},
        BadUsage{"wiring_missing", {"wiring"}, {}}, BadUsage{"base_not_aligned", {"base", "0x2C8"}, {}},
        BadUsage{"base_too_high", {"base", "0x400"}, {}}, BadUsage{"base_too_low", {"base", "0x1F0"}, {}},
        BadUsage{"base_two_values", {"base", "0x300", "0x310"}, {}}, BadUsage{"reset_with_a_value", {"reset", "x"}, {}},
        BadUsage{"card_without_name", {"show", "--card"}, {}},
        BadUsage{"card_bad_name", {"--card", "bad/name", "show"}, {}},
        BadUsage{"variable_names_the_real_card", {"show"}, {{"PXB7342_CARD", "hw"}}},
        BadUsage{"variable_unknown", {"show"}, {{"PXB7342_CARD", "bogus"}}}),
    [](const testing::TestParamInfo<BadUsage>& info) { return std::string(info.param.name); });

}  // namespace
