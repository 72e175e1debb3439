// SPDX-License-Identifier: MIT
// The private terminfo copy that keeps the last screen in the terminal: the
// entry ncurses then loads has no alternate screen and everything else.
#include "private_terminfo.h"

#include <curses.h>
#include <term.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A compiled entry in the legacy format: 1 boolean, 1 number and 41
// strings, smcup (28) and rmcup (40) among them, and clear (5).
std::string legacy_entry()
{
    // Numbers in a compiled entry are 16 bits, low byte first.
    auto put16 = [](std::string& s, int v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char(v >> 8 & 0xFF));
    };
    const std::string names = "test|fake terminal";
    // The length is given because the text holds NUL bytes, at which a plain conversion would
    // stop. The strings start at offsets 0, 8 and 17, the values written for clear, smcup and
    // rmcup below.
    const std::string table = std::string("\033[H\033[2J\0\033[?1049h\0\033[?1049l\0", 27);
    std::string e;
    // The header: the magic number, the size of the names with their NUL, the counts of booleans,
    // numbers and strings, and the size of the string table.
    for (int v : {0432, int(names.size() + 1), 1, 1, 41, int(table.size())})
        put16(e, v);
    e += names;
    e.push_back('\0');
    e.push_back('\1');  // the boolean; 12 + 19 + 1 is even, no pad
    put16(e, 80);       // the number
    // 0xFFFF as an offset marks a string the entry does not have.
    for (int i = 0; i < 41; ++i)
        put16(e, i == 5 ? 0 : i == 28 ? 8 : i == 40 ? 17 : 0xFFFF);
    e += table;
    return e;
}

int string_offset(const std::string& e, int index)
{
    // Header, names, boolean and number take 34 bytes, then each string has a two-byte offset:
    // index 28 is at byte 90, index 40 at byte 114.
    const size_t at = 12 + 19 + 1 + 2 + 2 * size_t(index);
    return uint8_t(e[at]) | uint8_t(e[at + 1]) << 8;
}

TEST(AlternateScreenPatch, MarksOnlySmcupAndRmcupAbsent)
{
    const std::string entry = legacy_entry();
    const std::optional<std::string> patched = without_alternate_screen(entry);
    ASSERT_TRUE(patched);
    ASSERT_EQ(patched->size(), entry.size());
    EXPECT_EQ(string_offset(*patched, 28), 0xFFFF);
    EXPECT_EQ(string_offset(*patched, 40), 0xFFFF);
    EXPECT_EQ(string_offset(*patched, 5), 0);
    for (size_t i = 0; i < entry.size(); ++i) {
        // The two indexes are 12 apart, hence 24 bytes. Just these four bytes may differ.
        const size_t smcup = 12 + 19 + 1 + 2 + 2 * 28, rmcup = smcup + 2 * 12;
        if (i != smcup && i != smcup + 1 && i != rmcup && i != rmcup + 1) {
            EXPECT_EQ(entry[i], (*patched)[i]) << "byte " << i;
        }
    }
}

TEST(AlternateScreenPatch, RefusesWhatIsNoCompiledEntry)
{
    EXPECT_FALSE(without_alternate_screen(""));
    EXPECT_FALSE(without_alternate_screen("# a terminfo source file\n"));
    std::string truncated = legacy_entry();
    // 40 bytes end after the third string offset, so the header promises more than follows.
    truncated.resize(40);
    EXPECT_FALSE(without_alternate_screen(truncated));
}

// Through ncurses itself, for entries of both compiled formats.
class PrivateCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(PrivateCopy, LoadsWithoutAlternateScreenAndWithEverythingElse)
{
    const char* term = GetParam();
    unsetenv("TERMINFO");
    // Held in an optional so that the test can destroy the copy itself and then look for its
    // directory.
    std::optional<PrivateTerminfo> copy;
    copy.emplace(term);
    if (!copy->ready())
        GTEST_SKIP() << "no terminfo entry for " << term << " on this machine";
    // A copy of the path, since it is still needed after the private copy is gone.
    const std::filesystem::path dir = copy->dir();
    setenv("TERMINFO", dir.c_str(), 1);
    const int fd = open("/dev/null", O_WRONLY);
    int error = 0;
    // With an error pointer given, setupterm returns a failure instead of ending the process.
    ASSERT_EQ(setupterm(term, fd, &error), OK) << error;
    // tigetstr returns null for an absent string but (char*)-1 for a name that is no string
    // capability, which is why cup is checked against both.
    EXPECT_EQ(tigetstr("smcup"), nullptr);
    EXPECT_EQ(tigetstr("rmcup"), nullptr);
    const char* cup = tigetstr("cup");
    EXPECT_TRUE(cup != nullptr && cup != reinterpret_cast<char*>(-1));
    EXPECT_EQ(tigetnum("colors"), std::string(term).find("256") != std::string::npos ? 256 : 8);
    del_curterm(cur_term);
    close(fd);
    unsetenv("TERMINFO");

    copy.reset();
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the private copy is removed";
}

INSTANTIATE_TEST_SUITE_P(Terms, PrivateCopy,
                         ::testing::Values("xterm-256color", "tmux-256color", "screen", "linux"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may not hold a dash, so xterm-256color becomes
                             // xterm_256color.
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST(PrivateCopyNames, NoCopyForNamesThatAreNotEntries)
{
    for (const char* term : {"", "../etc/passwd", "no-such-terminal-type-pxb"})
        EXPECT_FALSE(PrivateTerminfo(term).ready()) << term;
}

}  // namespace
