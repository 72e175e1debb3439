// SPDX-License-Identifier: MIT
// What the host's end-to-end tests share: the seam probe, its logs and the
// checks of a terminal given back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace pxb::host_e2e {

namespace e2e = pxb::e2e;

// The probe started in one of its modes, with its arguments.
e2e::Options probe(std::vector<std::string> args);
inline std::string probe_path()
{
    return PXB_SEAM_PROBE;
}

// A file name of its own in the test's temporary folder, removed at the end.
class TempFile {
public:
    explicit TempFile(std::string_view tag);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::string contents() const;
    // The file's lines.
    std::vector<std::string> lines() const;

private:
    std::string path_;
};

// Words as the probe logs them ("011B").
std::string hex_word(unsigned word);

// The terminal was given back as it was found: line mode, echo, signals and
// output processing as set up, and the last cursor sequence sent shows it.
::testing::AssertionResult terminal_given_back(e2e::Terminal& term);

// A program ended by signal `sig` as its parent sees it (WIFSIGNALED; the
// shell shows 128 + sig), not by an exit with that status.
::testing::AssertionResult ended_by_signal(const e2e::ExitStatus& status, int sig);

// The output sent no alternate-screen switch.
::testing::AssertionResult no_alternate_screen(const e2e::Terminal& term);

}  // namespace pxb::host_e2e
