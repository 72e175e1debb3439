// SPDX-License-Identifier: MIT
// What the panel's end-to-end tests share: pxbutil brought to its
// function-testing screen, and the check of a terminal given back.
#pragma once

#include <gtest/gtest.h>

#include "harness.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace pxb::panel_e2e {

inline constexpr char FUNCTION_TESTING_LEGEND[] = "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit";

// pxbutil on its function-testing screen.
inline bool open_function_testing(e2e::Terminal& util)
{
    if (!util.wait_for_text("F3"))
        return false;
    util.type(e2e::Key::F3);
    return util.wait_for_text_at(23, 1, FUNCTION_TESTING_LEGEND);
}

// The terminal as the program found it: its modes, the cursor shown, and
// colours and attributes back to the default.
inline ::testing::AssertionResult terminal_given_back(e2e::Terminal& term)
{
    termios now = term.modes();
    const termios& was = term.initial_modes();
    if (now.c_iflag != was.c_iflag || now.c_oflag != was.c_oflag || now.c_lflag != was.c_lflag)
        return ::testing::AssertionFailure() << "terminal modes left changed";
    if (!term.screen().cursor_visible)
        return ::testing::AssertionFailure() << "cursor left hidden";
    if (!term.pen_is_default())
        return ::testing::AssertionFailure() << "colours or attributes left set";
    return ::testing::AssertionSuccess();
}

// `program --card CARD ARGS...` run to its end with nothing on the terminal:
// its exit status, or -1 when a signal ended it.
inline int run_on_card(const char* program, const std::string& card, const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> all = {program, "--card", card};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pxb::panel_e2e
