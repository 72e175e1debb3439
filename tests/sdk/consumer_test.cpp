// SPDX-License-Identifier: MIT
// Programs of one's own, built outside the kit's tree against the staged
// kit (stage_kit.sh), in C and in C++, with pkg-config and with
// find_package (and once on the static library): each keeps its argument, draws its screen, and leaves on its
// simulated card what it wrote, as pxbsim shows it. A program with functions
// named as the library's inner ones keeps the kit's SIGTERM handling; the
// installed examples (the demonstrations) run as the kit's own do.
#include "card_test_support.h"
#include "harness.h"
#include "host_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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

// own_names.c defines on_signal() and capture_char() of its own.
class OwnNames : public testing::TestWithParam<const char*> {};

TEST_P(OwnNames, SigtermEndsItWithTheTerminalRestored)
{
    pxb::e2e::Options options;
    options.env = {{"LD_LIBRARY_PATH", staged_library_dir()}};
    Terminal term(staged("bin/") + GetParam(), options);
    ASSERT_TRUE(term.wait_for_text("own names")) << term.screen().dump() << term.stderr_bytes();
    term.send_signal(SIGTERM);
    EXPECT_TRUE(pxb::host_e2e::ended_by_signal(term.wait_exit(), SIGTERM));
    EXPECT_TRUE(pxb::host_e2e::terminal_given_back(term));
}

INSTANTIATE_TEST_SUITE_P(Staged, OwnNames, testing::Values("own_names_pkgconfig", "own_names_cmake_static"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// The examples as installed, copied and built with their Makefile: from the
// stage, or from PXB_SDK_EXAMPLES (the package test builds them there from
// the installed packages, and they find the installed library).
struct Example {
    const char* program;
    const char* title;
    int keys;               // keys to the end
    const char* card_json;  // what its last step leaves on the card
};

const Example EXAMPLES[] = {
    {"dademo", "****** PXB-7342 DA DEMO PROGRAM ******", 3, R"("da":[2048,2048,2048,2048,2048,2048],)"},
    {"dodemo", "****** PXB-7342 DO DEMO PROGRAM ******", 3, R"("do":43605,)"},
    {"didemo", "****** PXB-7342 DI DEMO PROGRAM ******", 1, R"("da":[0,0,0,0,0,0],"do":0,"di":0,)"},
};

class InstalledExample : public testing::TestWithParam<Example> {};

TEST_P(InstalledExample, RunsToItsEnd)
{
    const Example& e = GetParam();
    pxb::e2e::Options options;
    std::string program;
    if (const char* dir = std::getenv("PXB_SDK_EXAMPLES")) {
        program = std::string(dir) + "/" + e.program;
    } else {
        program = staged("bin/example_") + e.program;
        options.env = {{"LD_LIBRARY_PATH", staged_library_dir()}};
    }
    Terminal term(program, options);
    ASSERT_TRUE(term.wait_for_text(e.title)) << term.screen().dump() << term.stderr_bytes();
    for (int k = 0; k < e.keys; ++k) {
        ASSERT_TRUE(term.wait_for_text(">>> Press")) << term.screen().dump();
        term.type(pxb::e2e::Key::Space);
        term.wait_stable();
    }
    EXPECT_EQ(term.wait_exit(), ExitStatus::code(0)) << term.stderr_bytes();
    card_test::ProgramRun shown = card_test::run_program({PXBSIM, "--card", term.card(), "show", "--json"});
    EXPECT_NE(shown.out.find(e.card_json), std::string::npos) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(Built, InstalledExample, testing::ValuesIn(EXAMPLES),
                         [](const testing::TestParamInfo<Example>& info) {
                             return std::string(info.param.program);
                         });

}  // namespace
