// SPDX-License-Identifier: MIT
// The screen a program should show, painted from its layout tables, to
// compare cell for cell with what the terminal shows.
#pragma once

#include <string_view>

#include "harness.h"

namespace pxb::test {

class ExpectedScreen {
public:
    // 80 x 25 blanks in attribute 7, as after the screen is initialised.
    ExpectedScreen();

    ExpectedScreen& fill(int top, int left, int bottom, int right, int attr);
    // A filled box with a frame: 0 none, 1 solid block, 2 single, 3 double
    // line (at least two rows and two columns).
    ExpectedScreen& box(int style, int top, int left, int bottom, int right, int attr);
    ExpectedScreen& text(int row, int col, std::string_view cp437, int attr);
    ExpectedScreen& centered(int row, std::string_view cp437, int attr);

    const e2e::Screen& screen() const { return screen_; }

private:
    void put(int row, int col, unsigned char code, int attr);
    e2e::Screen screen_;
};

// The screen a program leaves when it ends normally: `expected` cell for
// cell, with the cursor visible at the start of row 24, where the shell goes on.
::testing::AssertionResult left_for_the_shell(const ExpectedScreen& expected, const e2e::Screen& shown);

}  // namespace pxb::test
