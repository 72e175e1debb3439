// SPDX-License-Identifier: MIT
// The last step of every Linux tool that prints a report on standard output:
// a report that could not be written is a failure of the run, never a pass.
#pragma once

// Whether what the program wrote to standard output is there: flushed
// without an error and closed without one (a file system may report a lost
// write only at the close). When it is not, writes "PROGRAM: cannot write
// standard output: REASON" on standard error.
bool standard_output_written(const char* program);
