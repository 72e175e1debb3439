// SPDX-License-Identifier: MIT
// dos_get_command_tail of the Linux host: the arguments of this very test
// program as DOS would give them, each after one space.
#include "pc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string tail_as_dos_gives_it()
{
    std::string tail;
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    for (std::size_t i = 1; i < argv.size(); ++i)
        tail += " " + argv[i];
    return tail;
}

TEST(CommandTail, TheArgumentsEachAfterOneSpace)
{
    char buffer[4096];
    dos_get_command_tail(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), tail_as_dos_gives_it());
}

TEST(CommandTail, CutToTheBuffer)
{
    char buffer[6];
    dos_get_command_tail(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), tail_as_dos_gives_it().substr(0, 5));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
