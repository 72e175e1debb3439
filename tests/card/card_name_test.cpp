// SPDX-License-Identifier: MIT
// A card name that is refused says why, on the command line and in
// PXB7342_CARD alike.
#include "card_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using card_test::ProgramRun;
using card_test::run_program;

struct Refused {
    std::string name;
    const char* why;
};

// The limit is 48, so 49 is over by one, which the message spells out as a word, and 60 is over by
// 12, written in digits. The array must stand above the instantiation, which copies it during
// static initialisation.
const Refused REFUSED[] = {
    {std::string(49, 'a'), "it has 49 characters, one more than a name may have"},
    {std::string(60, 'b'), "it has 60 characters, 12 more than a name may have"},
    {"bench 2", "it holds \" \""},
    {"-bench", "it starts with '-'"},
    {".bench", "it starts with '.'"},
};

class RefusedName : public testing::TestWithParam<Refused> {};

TEST_P(RefusedName, SaysWhyThenTheRule)
{
    const Refused& r = GetParam();
    const std::string rule = "(use 1-48 letters, digits, '.', '_' or '-', not starting with '.' or '-')";
    // nullopt takes the variable out of the child's environment, so the refusal can come only from
    // the option.
    ProgramRun option = run_program({PXBSIM, "--card=" + r.name, "show"}, {{"PXB7342_CARD", std::nullopt}});
    EXPECT_EQ(option.exit_status, 2);
    // The leading ": " and the rule right behind pin the reason as the whole text between them.
    EXPECT_NE(option.err.find(std::string(": ") + r.why + " " + rule), std::string::npos) << option.err;
    // The same name by the other way in: the variable carries it behind the "sim:" prefix, and the
    // reason and the rule must be word for word the same.
    ProgramRun variable = run_program({PXBSIM, "show"}, {{"PXB7342_CARD", "sim:" + r.name}});
    EXPECT_EQ(variable.exit_status, 2);
    EXPECT_NE(variable.err.find(std::string("has an invalid card name: ") + r.why + " " + rule),
              std::string::npos)
        << variable.err;
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName, testing::ValuesIn(REFUSED));

}  // namespace
