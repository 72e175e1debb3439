// SPDX-License-Identifier: MIT
// PXBTEST.COM in DOSBox against the Linux pxbtest on a card whose inputs
// read 0xFF, as DOSBox's empty ports do: the same table, the same exit
// status, the same port accesses.
#include <gtest/gtest.h>

#include "dos_suite.h"

#include <sstream>

namespace pxb::dos {
namespace {

// Runs pxbtest on Linux and in DOSBox with the same arguments and compares the printed table, the
// exit status and the port trace. The Linux run comes first and supplies the expected table. The
// normal DOS build is held to that table, the DOS test build to the table and the trace as well. A
// second test gives the DOS build options that it refuses and expects one line, status 2 and an
// empty trace. Both tests skip themselves when no dosbox is found.
struct PxbtestCase {
    const char* name;
    const char* arguments;
};

// GoogleTest would otherwise print a failing parameter as the raw bytes of its pointers.
void PrintTo(const PxbtestCase& c, std::ostream* out)
{
    *out << c.name;
}

class Pxbtest : public ::testing::TestWithParam<PxbtestCase> {};

// Splits at white space and knows no quoting: "--repeat 3" gives two words, "" gives none. The
// Linux run takes this list, the DOS runs take the unsplit string.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST_P(Pxbtest, DosBuildGivesTheTableExitStatusAndPortAccessesOfTheLinuxBuild)
{
    std::optional<DosBox> dosbox = system_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    const std::string arguments = GetParam().arguments;

    RunResult linux = run_on_linux("pxbtest", {}, {.takes_screen = false, .args = words(arguments)});
    ASSERT_TRUE(linux.finished) << linux.failure;
    EXPECT_EQ(linux.exit_status, 1) << "Linux build: no card answers";
    // The Linux build names its card on a line of its own first.
    std::string::size_type first_line = linux.output.find("\r\n");
    ASSERT_NE(first_line, std::string::npos) << linux.output;
    EXPECT_TRUE(linux.output.starts_with("card sim:")) << linux.output;
    // The + 2 steps over the CR LF found above, so the table begins where the DOS output begins.
    std::string linux_table = linux.output.substr(first_line + 2);
    EXPECT_NE(linux_table.find("no card answers at 0x2C0\r\n"), std::string::npos) << linux_table;

    RunResult plain = run_in_dosbox(*dosbox, "pxbtest", Build::normal, {}, true, arguments);
    ASSERT_TRUE(plain.finished) << plain.failure;
    EXPECT_EQ(plain.exit_status, 1) << "DOS build";
    EXPECT_EQ(plain.output, linux_table) << "DOS build";

    RunResult traced = run_in_dosbox(*dosbox, "pxbtest", Build::test, {}, true, arguments);
    ASSERT_TRUE(traced.finished) << traced.failure;
    EXPECT_EQ(traced.exit_status, 1) << "DOS test build";
    EXPECT_EQ(traced.output, linux_table) << "DOS test build";
    // An ASSERT, since the next line dereferences both traces and an EXPECT would carry on into
    // it.
    ASSERT_TRUE(traced.trace && linux.trace);
    EXPECT_TRUE(same_trace(*traced.trace, *linux.trace));
    // At the end the outputs and every D/A channel were written 0.
    for (uint16_t port = 0x2C0; port <= 0x2CD; ++port) {
        std::vector<uint8_t> written = writes_to(*traced.trace, port);
        // The last value alone counts, as a port may have held others during the run. The
        // emptiness check has to come first: back() on an empty vector is undefined.
        ASSERT_FALSE(written.empty()) << std::hex << port;
        EXPECT_EQ(written.back(), 0) << std::hex << port;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pxbtest,
                         ::testing::Values(PxbtestCase{"OneRun", ""}, PxbtestCase{"ThreeRuns", "--repeat 3"},
                                           PxbtestCase{"MeterQuestionsNeedACard", "--da"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pxbtest, DosBuildRefusesTheReportsOfTheLinuxBuildWithOneLine)
{
    std::optional<DosBox> dosbox = system_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    for (const char* option : {"--json", "--junit", "--card"}) {
        RunResult run = run_in_dosbox(*dosbox, "pxbtest", Build::test, {}, true, std::string(option) + " X");
        ASSERT_TRUE(run.finished) << run.failure;
        EXPECT_EQ(run.exit_status, 2) << option;
        EXPECT_EQ(run.output, "PXBTEST: " + std::string(option) +
                                  " is not available on DOS: the Linux build of pxbtest has it\r\n");
        ASSERT_TRUE(run.trace);
        // An empty trace means that the option was refused before the program touched a port.
        EXPECT_EQ(*run.trace, PortTrace{}) << option;
    }
}

}  // namespace
}  // namespace pxb::dos
