// SPDX-License-Identifier: MIT
#include "host_support.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace pxb::host_e2e {

// The other options keep their defaults, so a caller can still set the size, terminal type or
// environment before starting the terminal.
e2e::Options probe(std::vector<std::string> args)
{
    e2e::Options o;
    o.args = std::move(args);
    return o;
}

// The process id keeps parallel test processes apart, the counter the files within one process.
// The second file of process 4321 with tag "keys" ends in "pxb-e2e-4321-2-keys". Only the name is
// made here, not the file.
TempFile::TempFile(std::string_view tag)
{
    static std::atomic<int> counter{0};
    path_ = ::testing::TempDir() + "pxb-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
            "-" + std::string(tag);
    // A process id can come round again, so a file left by an earlier run is removed before
    // anything reads it as new.
    std::remove(path_.c_str());
}

TempFile::~TempFile()
{
    std::remove(path_.c_str());
}

// A file that was never written gives an empty string, not an error. Binary mode keeps the bytes
// as they are.
std::string TempFile::contents() const
{
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Blank lines are kept. A newline at the very end adds no empty line, and a last line without one
// still counts.
std::vector<std::string> TempFile::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(contents());
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The mask limits the result to four digits, so it fits the buffer: 0x1011B gives "011B".
std::string hex_word(unsigned word)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", word & 0xFFFF);
    return buf;
}

::testing::AssertionResult terminal_given_back(e2e::Terminal& term)
{
    const termios now = term.modes();
    const termios& was = term.initial_modes();
    std::ostringstream problems;
    // Differences are collected rather than returned at once, so one failure reports them all.
    auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
        if (a != b)
            problems << "  " << name << " is 0x" << std::hex << a << ", was 0x" << b << std::dec << "\n";
    };
    flags("c_iflag", now.c_iflag, was.c_iflag);
    flags("c_oflag", now.c_oflag, was.c_oflag);
    flags("c_lflag", now.c_lflag, was.c_lflag);
    flags("c_cflag", now.c_cflag, was.c_cflag);
    e2e::Screen screen = term.screen();
    if (!screen.cursor_visible)
        problems << "  the cursor is left hidden\n";
    if (!term.pen_is_default())
        problems << "  colours or attributes are left set\n";
    // In application mode the Up key would send ESC O A instead.
    if (term.key_bytes(e2e::Key::Up) != "\x1b[A")
        problems << "  the cursor keys are left in application mode\n";
    if (problems.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "terminal not given back:\n" << problems.str() << screen.dump();
}

::testing::AssertionResult ended_by_signal(const e2e::ExitStatus& status, int sig)
{
    if (status == e2e::ExitStatus::signal(sig))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ended with " << status << ", expected the end by signal " << sig
                                         << " (status " << 128 + sig << " at the shell)";
}

::testing::AssertionResult no_alternate_screen(const e2e::Terminal& term)
{
    // The first two match both switching on and off. 47 is spelled out with its final letter, so
    // that a longer number starting with 47 does not match.
    for (const char* switch_seq : {"\x1b[?1049", "\x1b[?1047", "\x1b[?47h", "\x1b[?47l"})
        if (term.output().find(switch_seq) != std::string::npos)
            return ::testing::AssertionFailure()
                   << "the output switches screens (ESC" << (switch_seq + 1) << "...)";
    // The emulator's own record also catches a switch sent in a combined sequence, such as ESC
    // [?25;1049h, which the text search misses.
    if (term.used_alternate_screen())
        return ::testing::AssertionFailure() << "the emulator was switched to its alternate screen";
    return ::testing::AssertionSuccess();
}

}  // namespace pxb::host_e2e
