// SPDX-License-Identifier: MIT
// pxbsim run inside the fuzz binary: its runner called with an argument vector, its standard output and error
// caught.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int status = 0;
    std::string out;
    std::string err;
};

ProgramRun run_pxbsim(const std::vector<std::string>& arguments);

// A failed run's standard error is one line "pxbsim: ..." without control
// bytes (a terminal would act on them), followed at most by the pointer to
// --help or by the usage, after the notice of a card made on the way. Empty
// when it is; else what is wrong with it.
std::string error_text_problem(std::string err);
