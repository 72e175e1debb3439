// SPDX-License-Identifier: MIT
// The start of main that the Linux tools of the driver share: --help and
// --version, and one line on standard error for what goes wrong.
#pragma once

#include <string>

// A bad command line.
struct UsageError {
    std::string message;
};

struct ToolHelp {
    const char* program;     // "pxbio"
    const char* usage;       // the usage lines
    const char* details;     // the rest of --help
    bool usage_after_error;  // a usage error is followed by the usage lines
};

// --help (-h) or --version anywhere on the command line answers on standard
// output and gives 0, before the rest is looked at. Otherwise run's status;
// a UsageError or any other exception out of it is one line on standard
// error, "PROGRAM: what", and status 2.
int tool_main(int argc, char** argv, const ToolHelp& help, int (*run)(int argc, char** argv));
