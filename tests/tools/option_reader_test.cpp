// SPDX-License-Identifier: MIT
// The option reader's rule that an option is given once, however it is
// spelled, and how its message names the option; the name a tool tells its
// options apart by.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr OptionSpec OPTIONS[] = {
    {"count", 'n', true},
    {"json", 'j', false},
    {nullptr, 'q', false},      // a short option alone
    {"rule", 'r', true, true},  // one more rule each time
};

// The message of the first refusal, "" when the whole line is read.
std::string refusal(std::vector<std::string_view> args)
{
    OptionReader reader(args, OPTIONS);
    try {
        while (reader.next()) {
        }
    } catch (const OptionError& e) {
        return e.message;
    }
    return "";
}

TEST(OptionReader, AnOptionGivenTwiceIsNamedByItsLongNameHoweverWritten)
{
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"-n", "1", "-n", "2"}, "--count is given twice"},
        {{"-n3", "--count=4"}, "--count is given twice"},
        {{"--count", "1", "-n2"}, "--count is given twice"},
        {{"-jj"}, "--json is given twice"},
        {{"--json", "x", "-j"}, "--json is given twice"},
        {{"-q", "-jq"}, "-q is given twice"},
        {{"-n", "1", "-j", "-q", "--", "-n", "-j"}, ""},      // after "--": operands
        {{"--rule", "a", "-rb", "--rule=c", "-r", "d"}, ""},  // repeatable
        {{"--rule", "a", "-n1", "-r", "b", "--count", "2"}, "--count is given twice"},
    };
    for (const auto& [args, message] : cases)
        EXPECT_EQ(refusal(args), message) << args.front() << " ... (" << args.size() << " words)";
}

TEST(OptionReader, AToolSeesTheLongNameOrNone)
{
    const std::vector<std::string_view> args = {"-n", "1", "-q", "--json", "word"};
    OptionReader reader(args, OPTIONS);
    std::vector<std::string_view> names;
    while (std::optional<ReadOption> read = reader.next())
        names.push_back(read->name());
    EXPECT_EQ(names, (std::vector<std::string_view>{"count", "", "json", ""}));
}

}  // namespace
