// SPDX-License-Identifier: MIT
// pxbsim, the simulated card's tool: what it shows of a card a program has
// used, its log, the settings it makes from outside, and its usage errors.

#include "card_test_support.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using card_test::EnvChanges;
using card_test::ProgramRun;
using card_test::run_program;
using card_test::RunningProgram;
using card_test::ScopedCard;

// "fault add absent" as its words.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty text gives one empty word, and a
    // blank at the end gives an empty last word.
    while (start <= text.size()) {
        // Without another blank, find returns npos, which min turns into the text's length. For
        // "fault list" the words end at 5 and 10; start then becomes 11, past the length of 10,
        // and the loop ends.
        std::size_t end = std::min(text.find(' ', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The fixture gives each test a card of its own and three ways to reach it: pxbsim() runs the tool
// on it, program() lets another process use it as a driver's program would, and "made" looks at it
// directly. They share the card only through its name.
class Pxbsim : public testing::Test {
protected:
    // The order of these members matters: they are initialised as declared, and both the name and
    // the open card below depend on this one.
    ScopedCard scoped{"pxbsim"};
    const std::string& card = scoped.name();
    // Made before the commands run, which then have nothing to say about it.
    sim::Card made = sim::Card::open(card);

    // The variable is left out by default, so the card comes from --card. A test can pass other
    // changes to the environment.
    ProgramRun pxbsim(std::vector<std::string> args, EnvChanges env = {{"PXB7342_CARD", std::nullopt}})
    {
        args.insert(args.begin(), {PXBSIM, "--card", card});
        return run_program(args, env);
    }

    // The one line of standard output of a successful command.
    std::string output_of(std::vector<std::string> args)
    {
        // Success here includes silence on standard error. The checks do not stop the test, so the
        // output is returned even after a failed one and the caller's comparison still runs.
        ProgramRun run = pxbsim(std::move(args));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    }

    // Runs the bus probe as a separate process, with the card chosen by the variable. Its commands
    // follow one another in a single argument list, each with its own values.
    void program(std::vector<std::string> commands)
    {
        commands.insert(commands.begin(), BUS_PROBE);
        ProgramRun run = run_program(commands, {{"PXB7342_CARD", "sim:" + card}});
        // A fatal failure returns from this helper only; the test that called it goes on.
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }

    // Builds the complete line of show --json, line end included, so that comparisons also cover
    // the order of the members and anything added. The D/A codes come as ready text. The defaults
    // are the power-on state: base 704 (0x2C0), no faults, all jumpers unipolar.
    std::string json(const std::string& da, unsigned output, unsigned input, const char* wiring,
                     unsigned base = 704, const std::string& faults = "[]",
                     const std::string& jumpers = R"(["uni","uni","uni","uni","uni","uni"])")
    {
        return "{\"card\":\"" + card + "\",\"base\":" + std::to_string(base) + ",\"da\":[" + da +
               "],\"do\":" + std::to_string(output) + ",\"di\":" + std::to_string(input) + ",\"wiring\":\"" +
               wiring + "\",\"faults\":" + faults + ",\"jumpers\":" + jumpers + "}\n";
    }
};

TEST_F(Pxbsim, ShowsWhatAProgramLeftOnTheCard)
{
    program(
        {"init", "0", "0x2C0", "da", "5", "4095", "da", "0", "2048", "do", "0", "0x55", "do", "1", "0xAA"});
    // Group 0 is the low byte of the output word and group 1 the high byte, hence 0xAA55. The
    // loopback wiring brings the same word back as the input.
    EXPECT_EQ(output_of({"show", "--json"}), json("2048,0,0,0,0,4095", 0xAA55, 0xAA55, "loopback"));

    std::string text = output_of({"show"});
    EXPECT_NE(text.find("\"" + card + "\" at ports 0x2C0-0x2CF"), std::string::npos) << text;
    // 2048 x 5 V / 4095 is 2.5006 V, shown with three decimals. Full scale is 4095, which gives
    // exactly 5.000 V.
    EXPECT_NE(text.find("CH.00  code 2048  2.501 V"), std::string::npos) << text;
    EXPECT_NE(text.find("CH.05  code 4095  5.000 V"), std::string::npos) << text;
    EXPECT_NE(text.find("CH.03  code    0  0.000 V"), std::string::npos) << text;
    EXPECT_NE(text.find("digital output  0xAA55"), std::string::npos) << text;
    EXPECT_NE(text.find("digital input   0xAA55"), std::string::npos) << text;
    EXPECT_NE(text.find("wiring loopback"), std::string::npos) << text;
}

TEST_F(Pxbsim, MakesACardNeverUsedInItsPowerOnStateAndSaysSo)
{
    for (const char* command : {"show", "reset", "fault list"}) {
        // The card is removed in each round, so that each of the three commands has to make it by
        // itself.
        sim::Card::remove(card);
        ProgramRun run = pxbsim(words(command));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err,
                  "pxbsim: simulated card \"" + card + "\" did not exist: made it in its power-on state\n");
    }
    // The card made by the last round is still there. These commands therefore find it and stay
    // silent on standard error, which output_of checks.
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
    EXPECT_EQ(output_of({"log"}), "");
    EXPECT_EQ(output_of({"log", "--json"}), "[]\n");
}

TEST_F(Pxbsim, LogListsEveryAccess)
{
    program({"init", "0", "0x2C0", "da", "5", "4095", "di", "0", "in", "0x2C0"});
    // Channel 5 has ports 0x2CA and 0x2CB, and 4095 is sent as 0x0F and 0xFF. Input group 0 is
    // read at 0x2CF and gives 0, as loopback returns an output never written. A read of the D/A
    // port 0x2C0 gives 0xFF. The init itself leaves no entry.
    EXPECT_EQ(output_of({"log"}), "1 W 0x2CA 0x0F\n2 W 0x2CB 0xFF\n3 R 0x2CF 0x00\n4 R 0x2C0 0xFF\n");
    // JSON gives ports and values in decimal: 714 is 0x2CA, and 704 is 0x2C0.
    EXPECT_EQ(output_of({"log", "--json"}), "[{\"seq\":1,\"dir\":\"W\",\"port\":714,\"value\":15},"
                                            "{\"seq\":2,\"dir\":\"W\",\"port\":715,\"value\":255},"
                                            "{\"seq\":3,\"dir\":\"R\",\"port\":719,\"value\":0},"
                                            "{\"seq\":4,\"dir\":\"R\",\"port\":704,\"value\":255}]\n");
    // A count takes the newest entries but prints them oldest first, with the numbers they have in
    // the full log.
    EXPECT_EQ(output_of({"log", "-n", "2"}), "3 R 0x2CF 0x00\n4 R 0x2C0 0xFF\n");
    EXPECT_EQ(output_of({"log", "-n", "1", "--json"}),
              "[{\"seq\":4,\"dir\":\"R\",\"port\":704,\"value\":255}]\n");
    // Zero means no entries and is not taken as "no limit".
    EXPECT_EQ(output_of({"log", "-n", "0"}), "");
    // Counts may be hexadecimal. 0x10 is 16, more than the four entries there are, which gives the
    // full log and no error.
    EXPECT_EQ(output_of({"log", "-n", "0x10"}), output_of({"log"}));
}

TEST_F(Pxbsim, LogFollowPrintsAccessesAsTheyCome)
{
    program({"init", "0", "0x2C0", "do", "0", "1", "do", "0", "2", "do", "0", "3"});
    // Of the three accesses already made, the count of 2 leaves out the first, so following begins
    // at number 2.
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow", "-n", "2"});
    // Reading the old entries first makes sure that the follower is running before the next
    // program writes. The line after that can then only come from following.
    EXPECT_EQ(follow.next_line(), "2 W 0x2CD 0x02");
    EXPECT_EQ(follow.next_line(), "3 W 0x2CD 0x03");
    program({"init", "0", "0x2C0", "do", "1", "0x44"});
    EXPECT_EQ(follow.next_line(), "4 W 0x2CC 0x44");

    // Across a power cycle the log starts again at 1.
    EXPECT_EQ(pxbsim({"reset"}).exit_status, 0);
    // The follower had reached number 4, so it must notice that the numbering went back and not
    // wait for a number 5.
    program({"init", "0", "0x2C0", "do", "1", "0x45"});
    EXPECT_EQ(follow.next_line(), "1 W 0x2CC 0x45");
    // Following has no end of its own while the card exists, so the test stops it and checks that
    // the signal is what ended it.
    follow.send_signal(SIGTERM);
    EXPECT_EQ(follow.finish().signal, SIGTERM);
}

// Cuts the card's shared memory to the given size behind the back of the processes that use it.
void truncate_segment(const std::string& card, off_t size)
{
    // Without O_CREAT the open fails if the card does not exist, so the helper cannot make an
    // empty one by mistake.
    int fd = ::shm_open(sim::segment_name(card).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one that the fixture already has.
class PxbsimLogFollowCut : public Pxbsim, public testing::WithParamInterface<off_t> {};

TEST_P(PxbsimLogFollowCut, EndsWithALineWhenTheCardIsTruncated)
{
    program({"init", "0", "0x2C0", "do", "0", "1"});
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow"});
    // The first line shows that the follower has the card open. Truncated any earlier, the card
    // would be found damaged on opening, which is another path.
    EXPECT_EQ(follow.next_line(), "1 W 0x2CD 0x01");
    truncate_segment(card, GetParam());
    ProgramRun run = follow.finish();
    // Touching a mapped page beyond the end of a shortened file raises SIGBUS. An exit status of 2
    // with one line of error shows that the follower ended by itself and was not killed.
    EXPECT_EQ(run.exit_status, 2);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("is damaged"), std::string::npos) << run.err;
    // The message gives the size found, so each of the two sizes has to appear in its own run.
    EXPECT_NE(run.err.find("has " + std::to_string(GetParam()) + " bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run 'pxbsim --card " + card + " reset'"), std::string::npos) << run.err;
}

// Size 0 leaves nothing of the card, while 4096 leaves its beginning readable and cuts off the
// rest.
INSTANTIATE_TEST_SUITE_P(Sizes, PxbsimLogFollowCut, testing::Values(off_t{0}, off_t{4096}));

TEST_F(Pxbsim, LogFollowEndsWithALineWhenTheCardIsRemoved)
{
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow"});
    program({"init", "0", "0x2C0", "do", "0", "7"});
    // As above, this line proves that the follower is at work on the card before it is removed.
    EXPECT_EQ(follow.next_line(), "1 W 0x2CD 0x07");
    // Removing a shared memory name does not take the memory from processes that have it mapped,
    // so the follower has to find out for itself that the name is gone.
    ASSERT_TRUE(sim::Card::remove(card));
    ProgramRun run = follow.finish();
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "pxbsim: simulated card \"" + card + "\" (/dev/shm" + sim::segment_name(card) +
                           ") was removed while in use; run 'pxbsim --card " + card +
                           " reset' to make it anew\n");
}

TEST_F(Pxbsim, LogFollowGoesOnWithACardMadeAnewUnderItsName)
{
    program({"init", "0", "0x2C0", "do", "0", "1", "do", "0", "2"});
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow"});
    EXPECT_EQ(follow.next_line(), "1 W 0x2CD 0x01");
    EXPECT_EQ(follow.next_line(), "2 W 0x2CD 0x02");
    ASSERT_TRUE(sim::Card::remove(card));
    // The object is dropped at once, but the card lives on in shared memory under its name until
    // it is removed. This is what the follower must find.
    sim::Card::open(card);
    program({"init", "0", "0x2C0", "do", "1", "0x33"});
    // The follower had printed number 2 of the old card. The new card counts from 1, and its first
    // entry must not be skipped as already seen.
    EXPECT_EQ(follow.next_line(), "1 W 0x2CC 0x33");
    follow.send_signal(SIGTERM);
    EXPECT_EQ(follow.finish().signal, SIGTERM);
}

TEST_F(Pxbsim, LogCountsTheEntriesOverwrittenWhileItRead)
{
    // A busy writer overwrites entries while the log is printed. The log
    // holds the last 4096 accesses: those printed and those said to be
    // overwritten make up the 4096 (less the newest, if it was not yet
    // stored when read).
    RunningProgram writer({BUS_PROBE, "init", "0", "0x2C0", "do-count", "1000000000"},
                          {{"PXB7342_CARD", "sim:" + card}});
    // These two lines show that the writer has started and has passed its init.
    ASSERT_EQ(writer.next_line(), "main");
    ASSERT_EQ(writer.next_line(), "init 0");
    // Waits until more than 4096 accesses were made, so that the log is full and each further
    // write overwrites an entry. The card opened by the fixture sees the other process's writes,
    // and a tail of 0 entries asks for the newest number alone.
    while (made.log_tail(0).newest_seq <= 4096) {
    }
    for (int run_number = 0; run_number < 10; ++run_number) {
        ProgramRun run = pxbsim({"log"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        uint64_t printed = run.out_lines().size();
        uint64_t overwritten = 0;
        // An empty standard error means that nothing was overwritten during this run, which leaves
        // the count at 0.
        if (!run.err.empty()) {
            ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
            std::string suffix = " accesses were overwritten while the log was read";
            ASSERT_EQ(run.err.rfind("pxbsim: ", 0), 0u) << run.err;
            ASSERT_NE(run.err.find(suffix), std::string::npos) << run.err;
            // The number starts after the 8 characters of "pxbsim: ", and stoull stops at the
            // first character that is no digit.
            overwritten = std::stoull(run.err.substr(8));
        }
        // The lower limit is one less than the log's size to allow for a newest entry not yet
        // stored.
        EXPECT_GE(printed + overwritten, 4095u) << run.err;
        EXPECT_LE(printed + overwritten, 4096u) << run.err;
    }
    // The writer would go on for a very long time, so it is killed. finish() then collects it
    // before the fixture goes away.
    writer.send_signal(SIGKILL);
    writer.finish();
}

TEST_F(Pxbsim, LogFollowJsonGivesOneObjectALine)
{
    program({"init", "0", "0x2C0", "do", "0", "1"});
    RunningProgram follow({PXBSIM, "--card", card, "log", "--follow", "--json"});
    // With --follow, JSON entries come as separate objects without the brackets and commas of the
    // array that plain log --json prints, so each line can be read by itself.
    EXPECT_EQ(follow.next_line(), "{\"seq\":1,\"dir\":\"W\",\"port\":717,\"value\":1}");
    program({"init", "0", "0x2C0", "di", "1"});
    // Input group 1 is read at 718 (0x2CE). It gives 0 because loopback returns the high byte of
    // the output, and only the low byte was written.
    EXPECT_EQ(follow.next_line(), "{\"seq\":2,\"dir\":\"R\",\"port\":718,\"value\":0}");
}

TEST_F(Pxbsim, SetDiSetsTheSwitchesThatTheProgramsRead)
{
    program({"init", "0", "0x2C0", "do", "0", "0x0F"});
    // Setting the switches also changes the wiring from loopback to switches, as the next line
    // shows; the output keeps its 0x000F.
    EXPECT_EQ(output_of({"set-di", "0xA55A"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0xA55A, "switches"));
    ProgramRun run = run_program({BUS_PROBE, "init", "0", "0x2C0", "di", "0", "di", "1"},
                                 {{"PXB7342_CARD", "sim:" + card}});
    // The word 0xA55A arrives as 0x5A in group 0 and 0xA5 in group 1. The 0 that the probe prints
    // after "di" is the same for both groups and is not the group's number.
    EXPECT_EQ(run.out, "main\ninit 0\ndi 0 0x5A\ndi 0 0xA5\n");

    EXPECT_EQ(output_of({"wiring", "loopback"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0x000F, "loopback"));
    // Going back to the switches brings 0xA55A again: loopback only stops the switches from being
    // read and does not clear them.
    EXPECT_EQ(output_of({"wiring", "switches"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0xA55A, "switches"));
    EXPECT_EQ(output_of({"set-di", "65535"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0x000F, 0xFFFF, "switches"));
}

TEST_F(Pxbsim, BaseMovesTheCardAwayFromThePrograms)
{
    EXPECT_EQ(output_of({"base", "0x300"}), "");
    // This program still uses 0x2C0, where the card no longer answers. It ends without an error,
    // as program() checks, but the D/A code stays 0.
    program({"init", "0", "0x2C0", "da", "5", "4095"});
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback", 0x300));
    // The same write at the card's new base arrives, which shows that the base alone made the
    // difference.
    program({"init", "0", "0x300", "da", "5", "4095"});
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,4095", 0, 0, "loopback", 0x300));
}

TEST_F(Pxbsim, ResetPowerCyclesTheCard)
{
    // Codes, outputs, base, switches and log are all changed first, so that the comparison after
    // the reset covers each of them.
    program({"init", "0", "0x2C0", "da", "1", "100", "do", "1", "0x80"});
    EXPECT_EQ(output_of({"base", "0x200"}), "");
    EXPECT_EQ(output_of({"set-di", "7"}), "");
    EXPECT_EQ(output_of({"reset"}), "");
    // The expected base is the default 704, so the reset also undoes the move to 0x200.
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
    EXPECT_EQ(output_of({"log", "--json"}), "[]\n");
}

TEST_F(Pxbsim, ResetRepairsADamagedCard)
{
    // The fixture has already made a good card under this name. It has to go before a bad one can
    // take its place.
    sim::Card::remove(card);
    // O_EXCL makes the call fail if the name still exists, so the file is certainly the new one
    // made here.
    int fd = ::shm_open(sim::segment_name(card).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // 64 bytes are too few for a card, so opening it must find it damaged.
    ASSERT_EQ(::ftruncate(fd, 64), 0);
    ::close(fd);
    ProgramRun broken = pxbsim({"show", "--json"});
    // show must refuse a damaged card and leave it as it is. Only the reset that the message names
    // may replace it.
    EXPECT_EQ(broken.exit_status, 2);
    EXPECT_EQ(broken.out, "");
    ASSERT_EQ(broken.err_lines().size(), 1u) << broken.err;
    EXPECT_NE(broken.err.find("'pxbsim --card " + card + " reset'"), std::string::npos) << broken.err;
    EXPECT_EQ(output_of({"reset"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
}

TEST_F(Pxbsim, TakesTheCardFromTheVariableLikeThePrograms)
{
    // No --card here: the name comes from the variable, in the same form that the programs use.
    ProgramRun run = run_program({PXBSIM, "show", "--json"}, {{"PXB7342_CARD", "sim:" + card}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, json("0,0,0,0,0,0", 0, 0, "loopback"));

    ScopedCard other("other");
    // Both name a card, and the option must win. The switches of both cards are checked, as a
    // change to the wrong one would otherwise go unseen.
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
    // Only these pieces are required, so the wording and layout around them can change. A new
    // command needs its own entry here to be covered.
    for (const char* text : {"show [--json]",
                             "log [--json] [-n N] [--follow]",
                             "set-di WORD",
                             "wiring loopback|switches",
                             "base ADDR",
                             "reset",
                             "--card NAME",
                             "PXB7342_CARD=sim:NAME",
                             "made in its power-on state",
                             "fault add di-stuck BIT 0|1",
                             "do-stuck BIT 0|1",
                             "di-short BIT BIT",
                             "da-dead CH",
                             "absent",
                             "fault clear [N|all]",
                             "fault list [--json]",
                             "panel",
                             "pxbsim list",
                             "pxbsim remove NAME",
                             "--version",
                             "the AND"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(PxbsimVersion, NamesTheKitAndItsVersion)
{
    ProgramRun run = run_program({PXBSIM, "--version"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(
        run.out.starts_with("pxbsim (PXB-7342 kit) 1.1.0\nCopyright (C) 2026 The PXB-7342 Kit Authors\n"))
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(Pxbsim, FaultsActOnEveryProgramAndShowInShow)
{
    // Channel 2 gets its code before it is made dead, so there is a value for it to hold.
    program({"init", "0", "0x2C0", "da", "2", "100"});
    for (const char* fault : {"di-stuck 3 1", "di-short 2 9", "da-dead 2"})
        EXPECT_EQ(output_of(words(std::string("fault add ") + fault)), "");
    // Only bit 2 is switched on, and it is shorted to bit 9, which is off.
    EXPECT_EQ(output_of({"set-di", "0x0004"}), "");
    ProgramRun run = run_program({BUS_PROBE, "init", "0", "0x2C0", "di", "0", "di", "1", "da", "2", "4095"},
                                 {{"PXB7342_CARD", "sim:" + card}});
    // Both shorted bits read 1 AND 0 = 0, and bit 3 is stuck at 1, so the input is 0x0008: 0x08 in
    // group 0 and 0x00 in group 1. The D/A write looks normal to the program, although the dead
    // channel ignores it.
    EXPECT_EQ(run.out, "main\ninit 0\ndi 0 0x08\ndi 0 0x00\nda 0\n");
    // The code is still 100 and not 4095. The faults are listed in the order they were added,
    // which is also how they are numbered.
    EXPECT_EQ(output_of({"show", "--json"}),
              json("0,0,100,0,0,0", 0, 8, "switches", 704,
                   R"([{"kind":"di-stuck","bit":3,"value":1},{"kind":"di-short","bits":[2,9]},)"
                   R"({"kind":"da-dead","channel":2}])"));
    EXPECT_EQ(output_of({"fault", "list"}), "1 di-stuck 3 1: input bit 3 stuck at 1\n"
                                            "2 di-short 2 9: input bits 2 and 9 shorted (both read the AND)\n"
                                            "3 da-dead 2: D/A CH.02 dead (holds its code)\n");
    std::string text = output_of({"show"});
    EXPECT_NE(text.find("digital input   0x0008"), std::string::npos) << text;
    EXPECT_NE(text.find("fault 2         di-short 2 9: input bits 2 and 9 shorted"), std::string::npos)
        << text;

    // Removes the short alone, by its number in the list. The other two stay in their order.
    EXPECT_EQ(output_of({"fault", "clear", "2"}), "");
    EXPECT_EQ(output_of({"fault", "list", "--json"}),
              R"([{"kind":"di-stuck","bit":3,"value":1},{"kind":"da-dead","channel":2}])"
              "\n");
    EXPECT_EQ(output_of({"fault", "clear", "all"}), "");
    EXPECT_EQ(output_of({"fault", "list"}), "");
    // With the faults gone the switches show through again as 4. The code stays 100, because the
    // write to the dead channel was lost and not kept for later.
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,100,0,0,0", 0, 4, "switches"));

    EXPECT_EQ(output_of({"fault", "add", "absent"}), "");
    EXPECT_EQ(output_of({"fault", "add", "do-stuck", "0", "1"}), "");
    run = run_program({BUS_PROBE, "init", "0", "0x2C0", "di", "0"}, {{"PXB7342_CARD", "sim:" + card}});
    // An absent card does not drive the bus, so the program reads 0xFF whatever the switches say.
    EXPECT_EQ(run.out, "main\ninit 0\ndi 0 0xFF\n");
    // The tool can still show a card that is absent for the programs: its input is 0xFFFF, its
    // code 100 remains, and the stuck output bit 0 turns the output 0 into 1.
    EXPECT_EQ(output_of({"show", "--json"}),
              json("0,0,100,0,0,0", 1, 0xFFFF, "switches", 704,
                   R"([{"kind":"absent"},{"kind":"do-stuck","bit":0,"value":1}])"));
    // A power cycle also takes away the faults, and so the card answers again.
    EXPECT_EQ(output_of({"reset"}), "");
    EXPECT_EQ(output_of({"show", "--json"}), json("0,0,0,0,0,0", 0, 0, "loopback"));
}

TEST_F(Pxbsim, FaultClearWithoutAValueClearsAll)
{
    // Two faults are needed here: with one, clearing only the first would look the same as
    // clearing all.
    EXPECT_EQ(output_of({"fault", "add", "da-dead", "0"}), "");
    EXPECT_EQ(output_of({"fault", "add", "absent"}), "");
    EXPECT_EQ(output_of({"fault", "clear"}), "");
    EXPECT_EQ(output_of({"fault", "list", "--json"}), "[]\n");
}

TEST_F(Pxbsim, ClearingAFaultNotInForceChangesNothing)
{
    EXPECT_EQ(output_of({"fault", "add", "da-dead", "0"}), "");
    // One fault is in force, so 2 is the first number that does not exist.
    ProgramRun run = pxbsim({"fault", "clear", "2"});
    EXPECT_EQ(run.exit_status, 2);
    // The number is well formed and fails only against this card's state, so the message comes
    // without the "Try 'pxbsim --help'" line of a usage error.
    EXPECT_EQ(run.err,
              "pxbsim: simulated card \"" + card + "\" has no fault 2 (pxbsim fault list numbers them)\n");
    EXPECT_EQ(output_of({"fault", "list"}), "1 da-dead 0: D/A CH.00 dead (holds its code)\n");
}

TEST_F(Pxbsim, ListsTheUsersCardsAndRemovesThem)
{
    ScopedCard other("listed");
    // This command is the first to use the second card and so makes it. Its different base and
    // wiring keep the two lines of the list apart.
    EXPECT_EQ(run_program({PXBSIM, "--card", other.name(), "base", "0x300"}).exit_status, 0);
    EXPECT_EQ(output_of({"fault", "add", "absent"}), "");
    EXPECT_EQ(output_of({"wiring", "switches"}), "");

    ProgramRun list = run_program({PXBSIM, "list"});
    EXPECT_EQ(list.exit_status, 0) << list.err;
    // Finds a card's line by its name at the start of the line, followed by a blank. It refers to
    // "list" itself and not to a copy, so after the later assignment it searches the new output.
    auto line_of = [&](const std::string& name) -> std::string {
        for (const std::string& line : list.out_lines())
            if (line.rfind(name + " ", 0) == 0)
                return line;
        return "";
    };
    // Drops leading blanks and shortens each run of them to one, so the comparison does not depend
    // on the width of the columns.
    auto squeezed = [](std::string line) {  // columns as single blanks
        std::string out;
        for (char c : line)
            if (c != ' ' || (!out.empty() && out.back() != ' '))
                out += c;
        return out;
    };
    // One fault is written in the singular, while none takes the plural, as the second card shows.
    EXPECT_EQ(squeezed(line_of(card)), card + " 0x2C0 switches 1 fault jumpers uni") << list.out;
    EXPECT_EQ(squeezed(line_of(other.name())), other.name() + " 0x300 loopback 0 faults jumpers uni")
        << list.out;

    ProgramRun removed = run_program({PXBSIM, "remove", other.name()});
    EXPECT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_EQ(removed.out + removed.err, "");
    list = run_program({PXBSIM, "list"});
    EXPECT_EQ(line_of(other.name()), "") << list.out;
    // The first card must still be listed, so that a removal of more than the named card is
    // noticed.
    EXPECT_NE(line_of(card), "") << list.out;

    // Removing a card that is gone is an error and not a silent success.
    ProgramRun again = run_program({PXBSIM, "remove", other.name()});
    EXPECT_EQ(again.exit_status, 2);
    EXPECT_EQ(again.err,
              "pxbsim: no simulated card \"" + other.name() + "\" to remove (pxbsim list shows them)\n");
}

TEST_F(Pxbsim, ListNamesACardThatCannotBeUsedAndWhy)
{
    ScopedCard broken("broken");
    // This name was never opened, so O_EXCL succeeds. The file is then given 64 bytes, which is
    // too small for a card.
    int fd = ::shm_open(sim::segment_name(broken.name()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 64), 0);
    ::close(fd);
    ProgramRun list = run_program({PXBSIM, "list"});
    // One damaged card does not make the whole list fail: the fault is told on that card's line
    // and the status stays 0.
    EXPECT_EQ(list.exit_status, 0) << list.err;
    // Without this flag the test would also pass if the damaged card were left out of the list.
    bool found = false;
    for (const std::string& line : list.out_lines())
        if (line.rfind(broken.name() + " ", 0) == 0) {
            found = true;
            EXPECT_NE(line.find("is damaged"), std::string::npos) << line;
            EXPECT_NE(line.find("'pxbsim --card " + broken.name() + " reset'"), std::string::npos) << line;
        }
    EXPECT_TRUE(found) << list.out;
}

TEST_F(Pxbsim, AnotherUsersFileUnderTheNameSaysWhatToDo)
{
    // Only root may give a file to another user. For anyone else the test is skipped and not
    // failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    ScopedCard foreign("foreign");
    int fd = ::shm_open(sim::segment_name(foreign.name()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    // The commands run as root here and could open the file, yet they must refuse it by its owner.
    // The reset is tried as well because it replaces a damaged card, which must not happen to
    // another user's file.
    for (const char* command : {"show", "reset"}) {
        ProgramRun run = run_program({PXBSIM, "--card", foreign.name(), command});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, "pxbsim: simulated card \"" + foreign.name() + "\" (/dev/shm" +
                               sim::segment_name(foreign.name()) +
                               ") belongs to uid 65534, not to this user: use another card name, or have its "
                               "owner or root remove that file\n");
    }
}

// Something under the card's name that is no file: what it is and what to do.
TEST_F(Pxbsim, ALinkOrAFolderUnderTheNameSaysWhatToDo)
{
    // A kind of thing to put in the card's place: how the message names it, the command it
    // advises, and the function that makes it. The lambdas capture nothing, which lets them
    // convert to plain function pointers.
    struct Squatter {
        const char* what;
        const char* remove;
        void (*make)(const std::string& path);
    };
    const Squatter squatters[] = {
        {"a symbolic link", "rm ",
         [](const std::string& path) { ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0) << path; }},
        {"a directory", "rm -r ",
         [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }},
    };
    for (const Squatter& squatter : squatters) {
        // Declared inside the loop, so each kind is made under a name of its own turn and the
        // first cannot get in the way of the second.
        ScopedCard squatted("squatted");
        // On Linux a shared memory name is a file in /dev/shm. The test needs that path because
        // shm_open can make neither a link nor a directory.
        const std::string path = "/dev/shm" + sim::segment_name(squatted.name());
        // Both removal calls at the end of the loop run for either kind: unlink takes the link,
        // rmdir the directory, and the call that does not fit fails without effect.
        squatter.make(path);
        // The reset must refuse as well, although it replaces a damaged card. The object is still
        // there for the second command, so the first did not remove it.
        for (const char* command : {"show", "reset"}) {
            ProgramRun run = run_program({PXBSIM, "--card", squatted.name(), command});
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.err, "pxbsim: simulated card \"" + squatted.name() + "\" (" + path + ") is " +
                                   squatter.what + ", not a card: remove it (" + squatter.remove + path +
                                   ") or use another card name\n");
        }
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
    }
}

TEST_F(Pxbsim, PanelWithoutATerminalSaysSoInOneLine)
{
    // The test captures the program's output, so it is not a terminal, and the panel must refuse
    // before it draws anything.
    ProgramRun run = pxbsim({"panel"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pxbsim: panel needs a terminal on standard input and output\n");
}

TEST_F(Pxbsim, EndOfOptionsEndsTheOptions)
{
    // The marker comes before the command here. What follows is still read as a command and its
    // value; only options end.
    EXPECT_EQ(output_of({"--", "set-di", "0x12"}), "");
    // The card opened by the fixture shares its memory with the command, so the new switches are
    // visible without opening it again.
    EXPECT_EQ(made.state().switches, 0x12);
}

// Negative numbers are bad values, and after "--" nothing is an option.
TEST(PxbsimErrors, NameTheValueNotAnOption)
{
    ScopedCard scoped("errors");
    // Each case has the arguments after the card's name, then the first line of the error. The
    // hint line is added in the loop.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"set-di", "-1"}, "pxbsim: set-di needs a word 0-0xFFFF, not \"-1\""},
        {{"base", "-0x2C0"}, "pxbsim: base needs a multiple of 0x10 from 0x200 to 0x3F0, not \"-0x2C0\""},
        {{"log", "-n", "-3"}, "pxbsim: -n needs a count, not \"-3\""},
        {{"fault", "add", "di-stuck", "-2", "1"}, "pxbsim: di-stuck takes BIT 0|1 (BIT 0-15), not \"-2 1\""},
        {{"--", "--json"}, "pxbsim: unknown command \"--json\""},
        {{"--", "--help"}, "pxbsim: unknown command \"--help\""},
        {{"show", "--xml"}, "pxbsim: unknown option --xml"},
        // An option given twice: which one was meant?
        {{"show", "--json", "--json"}, "pxbsim: --json is given twice"},
        {{"show", "-f", "--follow"}, "pxbsim: --follow is given twice"},
        // Named as every tool names an option: by its long name.
        {{"log", "-n", "1", "-n", "2"}, "pxbsim: --count is given twice"},
        {{"log", "-n3", "--count=4"}, "pxbsim: --count is given twice"},
        {{"--card=other", "show"}, "pxbsim: --card is given twice"},
        // A value is shown with its control bytes written out: the error
        // stays one line and no escape sequence reaches the terminal.
        {{"set-di", "a\nb"}, "pxbsim: set-di needs a word 0-0xFFFF, not \"a\\x0Ab\""},
        {{"\033[2J"}, "pxbsim: unknown command \"\\x1B[2J\""},
        {{"--\033[2J"}, "pxbsim: unknown option --\\x1B[2J"},
        {{"fault", "add", "da-dead", "\"\r"}, "pxbsim: da-dead takes CH (0-5), not \"\\x22\\x0D\""},
    };
    for (const auto& [args, line] : cases) {
        // The card is already named here, which is why a further --card=other in a case counts as
        // the second one.
        std::vector<std::string> argv = {PXBSIM, "--card", scoped.name()};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramRun run = run_program(argv);
        // The expected line is printed with a failure, because the loop gives no other sign of
        // which case it was.
        EXPECT_EQ(run.exit_status, 2) << line;
        // The whole of standard error is compared, so a control byte that got through, or an extra
        // line, would fail the case.
        EXPECT_EQ(run.err, line + "\nTry 'pxbsim --help'.\n");
    }
}

struct BadUsage {
    // Becomes the last part of the test's name. GoogleTest accepts only letters, digits and
    // underscores there, and no name may occur twice.
    const char* name;
    std::vector<std::string> args;
    // Left empty, the test sets the variable to its own card. A row fills this in only when the
    // variable is itself the error.
    EnvChanges env;
};

// GoogleTest prints the parameter with this operator, so a failure shows the short name.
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
    // With a good card chosen by default, the refusal can only come from the command line.
    if (env.empty())
        env = {{"PXB7342_CARD", "sim:" + scoped.name()}};
    // The fault is there to be lost: a wrong "fault clear" such as "clear 1 2" that acted before
    // it checked its values would remove it, and the last comparison would fail.
    sim::Card::open(scoped.name()).add_fault({sim::FaultKind::da_dead, 1, 0});
    ProgramRun run = run_program(args, env);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    // The error in one line, then the hint.
    std::vector<std::string> lines = run.err_lines();
    // The two lines are needed by the indexing below, so this check has to stop the test when
    // there are fewer.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("pxbsim: ", 0), 0u) << run.err;
    EXPECT_EQ(lines[1], "Try 'pxbsim --help'.");
    // Nothing was changed on the card (a bad value is found first).
    sim::CardState state = sim::Card::open(scoped.name()).state();
    // Base and wiring must still be at their power-on values, and the fault must be the only one:
    // a refused "fault add" would otherwise show as a second entry.
    EXPECT_EQ(state.base, 0x2C0);
    EXPECT_EQ(state.wiring, sim::Wiring::loopback);
    EXPECT_EQ(state.faults, (std::vector<sim::Fault>{{sim::FaultKind::da_dead, 1, 0}}));
}

// Many rows sit just past a limit: 0x10000 after 0xFFFF, base 0x1F0 and 0x400 around 0x200 to
// 0x3F0, bit 16 after 15, channel 6 after 5. Base 0x2C8 is within the range but no multiple of
// 0x10. After "--", the words -n and 1 are plain values, which log does not take.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PxbsimBadUsage,
    testing::Values(
        BadUsage{"no_command", {}, {}}, BadUsage{"unknown_command", {"bogus"}, {}},
        BadUsage{"unknown_option", {"show", "--xml"}, {}}, BadUsage{"show_with_a_value", {"show", "1"}, {}},
        BadUsage{"follow_on_show", {"show", "--follow"}, {}},
        BadUsage{"json_on_reset", {"reset", "--json"}, {}},
        BadUsage{"count_on_show", {"show", "-n", "1"}, {}}, BadUsage{"log_count_missing", {"log", "-n"}, {}},
        BadUsage{"log_count_negative", {"log", "-n", "-3"}, {}},
        BadUsage{"log_count_not_a_number", {"log", "-n", "x"}, {}},
        BadUsage{"set_di_no_word", {"set-di"}, {}}, BadUsage{"set_di_too_large", {"set-di", "0x10000"}, {}},
        BadUsage{"set_di_not_a_number", {"set-di", "12abc"}, {}},
        BadUsage{"set_di_negative", {"set-di", "-1"}, {}},
        BadUsage{"wiring_unknown", {"wiring", "crossed"}, {}}, BadUsage{"wiring_missing", {"wiring"}, {}},
        BadUsage{"base_not_aligned", {"base", "0x2C8"}, {}}, BadUsage{"base_too_high", {"base", "0x400"}, {}},
        BadUsage{"base_too_low", {"base", "0x1F0"}, {}},
        BadUsage{"base_two_values", {"base", "0x300", "0x310"}, {}},
        BadUsage{"reset_with_a_value", {"reset", "x"}, {}},
        BadUsage{"card_without_name", {"show", "--card"}, {}},
        BadUsage{"card_bad_name", {"--card", "bad/name", "show"}, {}},
        BadUsage{"variable_names_the_real_card", {"show"}, {{"PXB7342_CARD", "hw"}}},
        BadUsage{"variable_unknown", {"show"}, {{"PXB7342_CARD", "bogus"}}},
        BadUsage{"base_negative", {"base", "-0x2C0"}, {}},
        BadUsage{"count_after_end_of_options", {"log", "--", "-n", "1"}, {}},
        BadUsage{"fault_without_subcommand", {"fault"}, {}},
        BadUsage{"fault_unknown_subcommand", {"fault", "fix"}, {}},
        BadUsage{"fault_add_nothing", {"fault", "add"}, {}},
        BadUsage{"fault_add_unknown_kind", {"fault", "add", "bit-flip", "3"}, {}},
        BadUsage{"fault_add_stuck_bit_too_high", {"fault", "add", "di-stuck", "16", "1"}, {}},
        BadUsage{"fault_add_stuck_value_not_0_or_1", {"fault", "add", "do-stuck", "3", "2"}, {}},
        BadUsage{"fault_add_stuck_bit_negative", {"fault", "add", "do-stuck", "-3", "1"}, {}},
        BadUsage{"fault_add_short_to_itself", {"fault", "add", "di-short", "4", "4"}, {}},
        BadUsage{"fault_add_dead_channel_6", {"fault", "add", "da-dead", "6"}, {}},
        BadUsage{"fault_add_absent_with_a_value", {"fault", "add", "absent", "1"}, {}},
        BadUsage{"fault_clear_zero", {"fault", "clear", "0"}, {}},
        BadUsage{"fault_clear_not_a_number", {"fault", "clear", "first"}, {}},
        BadUsage{"fault_clear_two_values", {"fault", "clear", "1", "2"}, {}},
        BadUsage{"fault_list_with_a_value", {"fault", "list", "1"}, {}},
        BadUsage{"json_on_fault_add", {"fault", "add", "absent", "--json"}, {}},
        BadUsage{"remove_without_name", {"remove"}, {}}, BadUsage{"remove_bad_name", {"remove", "../x"}, {}},
        BadUsage{"list_with_a_value", {"list", "x"}, {}}),
    [](const testing::TestParamInfo<BadUsage>& info) { return std::string(info.param.name); });

}  // namespace
