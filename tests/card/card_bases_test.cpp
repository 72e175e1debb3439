// SPDX-License-Identifier: MIT
// Root's list of card bases for privileged copies: what a line may say, and
// the files that are not trusted (as sudo trusts none of them).
#include "card_bases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the list of bases at two levels. parse_card_bases gets text straight from a table and
// must give the bases in order or throw an error that names the bad line. read_card_bases gets
// real files made in a temporary folder and must throw with the reason it won't use them, while a
// missing file gives no list at all. The rows of both tables run as separate tests, named after
// the row.
struct ParseCase {
    const char* name;
    const char* text;
    std::vector<uint16_t> bases;
    int bad_line;  // the line named in the error, 0 for none
};

// Lets GoogleTest print a row by its name in place of a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << c.name;
}

const ParseCase PARSE_CASES[] = {
    {"empty", "", {}, 0},
    {"one", "base 0x300\n", {0x300}, 0},
    {"comments_blanks_and_tabs",
     "# cards of this PC\n\n\tbase\t0x2C0  # the first\r\nbase 768\n",
     {0x2C0, 0x300},
     0},
    {"no_newline_at_the_end", "base 0x3F0", {0x3F0}, 0},
    {"not_a_multiple_of_16", "base 0x300\nbase 0x308\n", {}, 2},
    {"below_the_range", "base 0x1F0\n", {}, 1},
    {"above_the_range", "base 0x400\n", {}, 1},
    {"hex_float", "base 0x3p8\n", {}, 1},
    {"no_value", "base\n", {}, 1},
    {"two_values", "base 0x300 0x310\n", {}, 1},
    {"another_word", "\n\nbases 0x300\n", {}, 3},
    {"glued", "base0x300\n", {}, 1},
};

class ParseBases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseBases, ListsTheBasesOrNamesTheBadLine)
{
    const ParseCase& c = GetParam();
    if (c.bad_line == 0) {
        EXPECT_EQ(parse_card_bases(c.text, "/etc/pxb7342.conf"), c.bases);
        return;
    }
    try {
        parse_card_bases(c.text, "/etc/pxb7342.conf");
        // Reached only when nothing was thrown for a bad line.
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("/etc/pxb7342.conf line " + std::to_string(c.bad_line) + ": ", 0), 0u)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseBases, testing::ValuesIn(PARSE_CASES),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so the
                             // name of a row must keep to them and be unique in its table.
                             return std::string(info.param.name);
                         });

// A file of the case in a folder of the test's own under the temporary
// folder, which others may write: a file the checks let through is still
// refused, for its folder.
struct TrustCase {
    const char* name;
    // A plain function pointer, so good_file fits as it is and the lambdas must capture nothing.
    void (*make)(const fs::path& file);
    const char* why;
};

std::ostream& operator<<(std::ostream& out, const TrustCase& c)
{
    return out << c.name;
}

void good_file(const fs::path& file)
{
    std::ofstream(file) << "base 0x300\n";
    ::chmod(file.c_str(), 0644);
}

// Each row spoils one thing about an otherwise good file; the link, for instance, points to a good
// one. All the files share the folder problem, so the expected reasons hold only while the file
// itself is checked before its folder.
const TrustCase TRUST_CASES[] = {
    {"symbolic_link",
     [](const fs::path& file) {
         good_file(file.string() + ".real");
         fs::create_symlink(file.string() + ".real", file);
     },
     "it is a symbolic link"},
    {"group_may_write",
     [](const fs::path& file) {
         good_file(file);
         ::chmod(file.c_str(), 0664);
     },
     "its group or others may write it"},
    {"others_may_write",
     [](const fs::path& file) {
         good_file(file);
         ::chmod(file.c_str(), 0646);
     },
     "its group or others may write it"},
    {"a_fifo", [](const fs::path& file) { ::mkfifo(file.c_str(), 0644); }, "it is not a regular file"},
    {"a_folder", [](const fs::path& file) { fs::create_directory(file); }, "it is not a regular file"},
    {"a_sound_file_in_a_folder_others_may_write", good_file, "its folder "},
};

class UntrustedBases : public testing::TestWithParam<TrustCase> {};

TEST_P(UntrustedBases, AreRefusedWithTheReason)
{
    const TrustCase& c = GetParam();
    // mkdtemp writes the folder's final name over the XXXXXX, so this must be a string of our own
    // that can be changed.
    std::string pattern = (fs::temp_directory_path() / "pxb-bases-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    ::chmod(folder.c_str(), 0755);
    const fs::path file = folder / "pxb7342.conf";
    c.make(file);
    try {
        read_card_bases(file.string());
        ADD_FAILURE() << "trusted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(file.string() + " is not used: ", 0), 0u) << e.what();
        // The message must give the reason of this row; being refused for some other reason is not
        // enough.
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Files, UntrustedBases, testing::ValuesIn(TRUST_CASES),
                         [](const testing::TestParamInfo<TrustCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(UntrustedBases, AFileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string pattern = (fs::temp_directory_path() / "pxb-bases-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "pxb7342.conf";
    good_file(file);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // The inner catch checks the wording and throws again, so that EXPECT_THROW still sees the
    // exception and fails if there was none.
    EXPECT_THROW(
        {
            try {
                read_card_bases(file.string());
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("it belongs to uid 65534"), std::string::npos)
                    << e.what();
                throw;
            }
        },
        std::runtime_error);
    fs::remove_all(pattern);
}

TEST(MissingBases, NoFileIsNoList)
{
    // nullopt keeps a missing file apart from an empty one, whose text parses to a list without
    // bases.
    EXPECT_EQ(read_card_bases("/nonexistent-pxb7342/pxb7342.conf"), std::nullopt);
}

}  // namespace
