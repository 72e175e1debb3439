// SPDX-License-Identifier: MIT
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tools_test {

// Runs the tools as child processes against one named simulated card. run_on passes the card in
// the environment and pxbsim on the command line; bus_log and card_state go through pxbsim and
// parse the JSON it prints.
ProgramRun run_on(const std::string& card, std::vector<std::string> argv)
{
    return card_test::run_program(argv, {{"PXB7342_CARD", "sim:" + card}});
}

std::string pxbsim(const std::string& card, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {PXBSIM, "--card", card};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = card_test::run_program(argv);
    // EXPECT rather than ASSERT: a failure marks the test but the output is still returned, so a
    // caller that parses it as JSON may then throw. args.at(0) is read only for that message.
    EXPECT_EQ(run.exit_status, 0) << "pxbsim " << args.at(0) << ": " << run.err;
    return run.out;
}

void PrintTo(const Access& a, std::ostream* out)
{
    char text[32];
    std::snprintf(text, sizeof text, "%c 0x%03X 0x%02X", a.dir, a.port, a.value);
    *out << text;
}

std::vector<Access> bus_log(const std::string& card)
{
    std::vector<Access> log;
    for (const auto& entry : nlohmann::json::parse(pxbsim(card, {"log", "--json"})))
        log.push_back({entry.at("dir").get<std::string>().at(0), entry.at("port").get<unsigned>(),
                       entry.at("value").get<unsigned>()});
    return log;
}

nlohmann::json card_state(const std::string& card)
{
    return nlohmann::json::parse(pxbsim(card, {"show", "--json"}));
}

}  // namespace tools_test
