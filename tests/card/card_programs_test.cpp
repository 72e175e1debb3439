// SPDX-License-Identifier: MIT
// Programs on the port bus: the card PXB7342_CARD selects is opened before
// main, its failures are one line and exit status 2, and several programs
// share one simulated card.

#include "card_test_support.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using card_test::EnvChanges;
using card_test::ProgramRun;
using card_test::run_program;
using card_test::RunningProgram;
using card_test::ScopedCard;
using sim::LogEntry;

// Takes the commands by value because it puts the program's path in front of them as argv[0]. The
// variable names the test's own card, so the run touches no other.
ProgramRun probe(const std::string& card, std::vector<std::string> commands)
{
    commands.insert(commands.begin(), BUS_PROBE);
    return run_program(commands, {{"PXB7342_CARD", "sim:" + card}});
}

class UnknownCardVariable : public testing::TestWithParam<const char*> {};

// The card opens at the program's first port access (its first call into
// the host), so main runs up to there and no access goes anywhere.
TEST_P(UnknownCardVariable, StopsTheProgramAtItsFirstPortAccess)
{
    ProgramRun run =
        run_program({BUS_PROBE, "init", "0", "0x2C0", "in", "0x2C0"}, {{"PXB7342_CARD", GetParam()}});
    EXPECT_EQ(run.exit_status, 2);
    // "init 0" shows that main had started and reached the library; the line that "in" would have
    // printed is missing because the process ended inside that access.
    EXPECT_EQ(run.out, "main\ninit 0\n") << "the access was made";
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(run.err.rfind(std::string("bus_probe: PXB7342_CARD=\"") + GetParam() + "\"", 0), 0u) << run.err;
}

// The two hw values parse as numbers but are no switch setting: 0x2C8 is not a multiple of 16 and
// 0x400 lies above 0x3F0. The sim values fail on an empty name and on the '/' in one.
INSTANTIATE_TEST_SUITE_P(Values, UnknownCardVariable,
                         testing::Values("bogus", "simulated", "sim:", "sim:bad/name", "hw:0x2C8",
                                         "hw:0x400"));

TEST(CardPrograms, DriveTheSimulatedCardTheVariableNames)
{
    ScopedCard scoped("program");
    ProgramRun run = probe(scoped.name(), {"init", "0", "0x2C0", "da", "5", "4095", "do", "0", "0x55", "do",
                                           "1", "0xAA", "di", "0", "di", "1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out_lines(),
              (std::vector<std::string>{"main", "init 0", "da 0", "do 0", "do 0", "di 0 0x55", "di 0 0xAA"}));
    sim::Card card = sim::Card::open(scoped.name());
    EXPECT_EQ(card.state().da[5], 4095);
    EXPECT_EQ(card.state().output_word, 0xAA55);
    // Channel 5 has its byte pair at 0x2C0 + 2 * 5 = 0x2CA, and 4095 is 0x0FFF, so 0x0F goes out
    // first and 0xFF after it. Output group 0 is port 0x2CD and group 1 is 0x2CC, which makes the
    // output word 0xAA55. Nothing stands before the first entry, so init accesses no port.
    std::vector<LogEntry> log = {{1, true, 0x2CA, 0x0F}, {2, true, 0x2CB, 0xFF},  {3, true, 0x2CD, 0x55},
                                 {4, true, 0x2CC, 0xAA}, {5, false, 0x2CF, 0x55}, {6, false, 0x2CE, 0xAA}};
    EXPECT_EQ(card.log_from(1).entries, log);
}

// The first process has ended before the second starts. The outputs live in the named segment,
// which outlasts both, and init must not clear them.
TEST(CardPrograms, FindTheOutputsTheLastProgramLeft)
{
    ScopedCard scoped("keeps");
    ASSERT_EQ(probe(scoped.name(), {"init", "0", "0x2C0", "do", "0", "0x42"}).exit_status, 0);
    ProgramRun second = probe(scoped.name(), {"init", "0", "0x2C0", "di", "0"});
    EXPECT_EQ(second.out_lines().back(), "di 0 0x42");
}

TEST(CardPrograms, SeeAnEmptyBusWhereNoCardAnswers)
{
    ScopedCard scoped("elsewhere");
    // The card now sits at 0x300 while the program still uses 0x2C0, so reads give 0xFF and writes
    // reach nothing.
    sim::Card::open(scoped.name()).set_base(0x300);
    ProgramRun run = probe(scoped.name(), {"init", "0", "0x2C0", "da", "0", "0x123", "di", "0", "in", "0x2C0",
                                           "out", "0x2CD", "0x11"});
    EXPECT_EQ(run.out_lines(),
              (std::vector<std::string>{"main", "init 0", "da 0", "di 0 0xFF", "in 0xFF", "out"}));
    sim::Card card = sim::Card::open(scoped.name());
    EXPECT_EQ(card.state().da[0], 0);
    EXPECT_EQ(card.state().output_word, 0);
    // The empty-bus accesses are logged all the same.
    EXPECT_EQ(card.log_from(1).entries.size(), 5u);
}

TEST(CardPrograms, StopAtTheFirstPortAccessOnADamagedCard)
{
    ScopedCard scoped("damaged");
    // Makes a segment of 100 bytes by hand in place of a card. O_EXCL makes sure that it is new,
    // and `scoped` removes it at the end like any other.
    int fd = ::shm_open(sim::segment_name(scoped.name()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100), 0);
    ::close(fd);
    ProgramRun run = probe(scoped.name(), {"init", "0", "0x2C0", "do", "0", "1"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "main\ninit 0\n") << "the access was made";
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("'pxbsim --card " + scoped.name() + " reset'"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("bus_probe: simulated card", 0), 0u) << run.err;
}

TEST(CardPrograms, ShareOneCardWhileTheyRun)
{
    ScopedCard scoped("shared");
    sim::Card card = sim::Card::open(scoped.name());
    card.set_switches(0x0000);
    RunningProgram reader({BUS_PROBE, "init", "0", "0x2C0", "di-until", "0", "0x5A"},
                          {{"PXB7342_CARD", "sim:" + scoped.name()}});
    std::optional<std::string> line;
    // next_line also returns nullopt at the end of the output or at its time limit, which ends the
    // loop and lets the assertion report it.
    while ((line = reader.next_line()) && *line != "waiting") {
    }
    // The switches may change only after the reader says it is polling; changed earlier, its first
    // read could already succeed and the test would show no sharing.
    ASSERT_EQ(line, "waiting") << "the reader never started";
    card.set_switches(0x005A);  // from outside, while the program polls
    ProgramRun run = reader.finish();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out_lines().back(), "di-until 0x5A");
    // The number of polls depends on timing, so the sequence number is taken from the entry itself
    // and only the rest is compared.
    EXPECT_EQ(card.log_tail(1).entries.at(0),
              (LogEntry{card.log_tail(1).entries.at(0).seq, false, 0x2CF, 0x5A}));
}

TEST(CardPrograms, WritingAtOnceInterleaveInOneLog)
{
    ScopedCard scoped("together");
    // Makes the card before either program starts, so both join one that already exists.
    sim::Card::open(scoped.name());
    constexpr int COUNT = 2000;
    EnvChanges env = {{"PXB7342_CARD", "sim:" + scoped.name()}};
    RunningProgram first({BUS_PROBE, "init", "0", "0x2C0", "do-count", std::to_string(COUNT)}, env);
    // The second program uses a base where no card answers. Its writes are logged all the same,
    // and the port, 0x3CD against 0x2CD, tells the two writers apart.
    RunningProgram second({BUS_PROBE, "init", "0", "0x3C0", "do-count", std::to_string(COUNT)}, env);
    EXPECT_EQ(first.finish().exit_status, 0);
    EXPECT_EQ(second.finish().exit_status, 0);

    sim::Card card = sim::Card::open(scoped.name());
    sim::LogSlice slice = card.log_from(1);
    ASSERT_EQ(slice.entries.size(), 2u * COUNT);  // within the ring
    int next_value[2] = {0, 0};
    for (std::size_t i = 0; i < slice.entries.size(); ++i) {
        const LogEntry& e = slice.entries[i];
        // Numbers without a gap or a repeat show that no entry was lost when both programs wrote
        // at once.
        ASSERT_EQ(e.seq, i + 1);
        ASSERT_TRUE(e.port == 0x2CD || e.port == 0x3CD) << e.port;
        // The comparison gives index 0 for the first program and 1 for the second, so each has its
        // own count.
        int& expected = next_value[e.port == 0x3CD];
        // The written value is the low byte of the count, so 256 is expected as 0x00 again.
        ASSERT_EQ(e.value, static_cast<uint8_t>(expected)) << "each program's writes stay in its order";
        ++expected;
    }
}

}  // namespace
