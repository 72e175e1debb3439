// SPDX-License-Identifier: MIT
// Programs of one's own, built outside the kit's tree against the staged
// kit (stage_kit.sh), in C and in C++, with pkg-config and with
// find_package (and once on the static library): each keeps its argument, draws its screen, and leaves on its
// simulated card what it wrote, as pxbsim shows it.
#include "card_test_support.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using pxb::e2e::ExitStatus;
using pxb::e2e::Terminal;

struct Consumer {
    const char* program;
    int frame_top;
    int frame_left;
    const char* frame_corner;  // CP437 code of the frame's top left corner
    uint8_t attr;
    const char* card_json;  // the D/A codes and the output word it writes
};

const Consumer CONSUMERS[] = {
    // Channel 1 at 1234, output word 0xC35A; a double frame in 31.
    {"hello_c_pkgconfig", 5, 10, "\xC9", 31, R"("da":[0,1234,0,0,0,0],"do":50010,)"},
    {"hello_c_cmake", 5, 10, "\xC9", 31, R"("da":[0,1234,0,0,0,0],"do":50010,)"},
    {"hello_c_cmake_static", 5, 10, "\xC9", 31, R"("da":[0,1234,0,0,0,0],"do":50010,)"},
    // Channel 4 at 3210, output word 0x3CA5; a single frame in 47.
    {"hello_cpp_pkgconfig", 3, 10, "\xDA", 47, R"("da":[0,0,0,0,3210,0],"do":15525,)"},
    {"hello_cpp_cmake", 3, 10, "\xDA", 47, R"("da":[0,0,0,0,3210,0],"do":15525,)"},
};

std::string staged(const std::string& name)
{
    return std::string(PXB_SDK_STAGE) + "/" + name;
}

std::string staged_library_dir()
{
    std::ifstream file(staged("lib_dir"));
    std::string dir;
    std::getline(file, dir);
    return dir;
}

class OwnProgram : public testing::TestWithParam<Consumer> {};

TEST_P(OwnProgram, KeepsItsArgumentDrawsItsScreenAndWritesTheCard)
{
    const Consumer& c = GetParam();
    const std::string argument = std::string("--help from ") + c.program;
    pxb::e2e::Options options;
    options.args = {argument};
    options.env = {{"LD_LIBRARY_PATH", staged_library_dir()}};
    Terminal term(staged("bin/") + c.program, options);

    ASSERT_TRUE(term.wait_for_text(argument)) << term.screen().dump() << term.stderr_bytes();
    ASSERT_TRUE(term.wait_for_text("Press any key"));
    pxb::e2e::Screen screen = term.screen();
    EXPECT_EQ(screen.text(c.frame_top, c.frame_left, 1), c.frame_corner) << screen.dump();
    EXPECT_EQ(screen.at(c.frame_top, c.frame_left).attr, c.attr) << screen.dump();
    const int column = (80 - int(argument.size())) / 2;
    EXPECT_TRUE(pxb::e2e::region_is(screen, 8, column, argument, c.attr));

    term.type(pxb::e2e::Key::Space);
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0)) << term.stderr_bytes();
    EXPECT_EQ(term.stderr_bytes(), "");

    card_test::ProgramRun shown = card_test::run_program({PXBSIM, "--card", term.card(), "show", "--json"});
    EXPECT_NE(shown.out.find(c.card_json), std::string::npos) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(Staged, OwnProgram, testing::ValuesIn(CONSUMERS),
                         [](const testing::TestParamInfo<Consumer>& info) {
                             return std::string(info.param.program);
                         });

}  // namespace
