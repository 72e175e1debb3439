// SPDX-License-Identifier: MIT
// pxbsim as a function: the program's main, and the fuzz targets' way to run
// it in their own process.
#pragma once

// Runs pxbsim with its argument vector; returns its exit status.
int pxbsim_main(int argc, char** argv);
