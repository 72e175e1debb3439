// SPDX-License-Identifier: MIT
// The tools' reports when they cannot be written: standard output on a full
// device, a JUnit file on a full file system, and names that are no place
// for a report (a FIFO, a link, a folder, a device). A lost report is exit
// status 2 with one line, never a pass.
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools_test {
namespace {

namespace fs = std::filesystem;
using card_test::ScopedCard;

// argv with its standard output sent to path (by the shell, as a user would).
ProgramRun run_into(const std::string& card, const std::string& path, std::vector<std::string> argv)
{
    // The path is handed over as $1 and not pasted into the script, so it needs no quoting. After
    // the shift "$@" is the tool's own command line, and exec makes the exit status that of the
    // tool. Only standard output is redirected; error output still reaches run_on.
    std::vector<std::string> shell = {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", path};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return run_on(card, shell);
}

std::string contents(const fs::path& file)
{
    // A file that cannot be opened gives an empty string, so a caller that must tell missing from
    // empty has to check for existence itself.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is read in no fixed order, so the names are sorted to be compared with a written
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Owns a new folder and removes it with all its contents at the end of the test. If the folder
// cannot be made, path() is empty, and a test must check that before it builds names from it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "pxb-reports-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
        // the pattern holds the real name only after the call.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The error code overload keeps remove_all from throwing out of a destructor when
        // something cannot be removed.
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct LostOutput {
    const char* name;
    std::vector<std::string> argv;
};

std::ostream& operator<<(std::ostream& out, const LostOutput& c)
{
    return out << c.name;
}

// The names serve as test names, hence underscores in place of spaces and dashes.
const LostOutput LOST_OUTPUTS[] = {
    {"pxbtest_json", {PXBTEST, "--json"}},      {"pxbtest_table", {PXBTEST}},
    {"pxbtest_help", {PXBTEST, "--help"}},      {"pxbio_di", {PXBIO, "di"}},
    {"pxbio_di_json", {PXBIO, "di", "--json"}}, {"pxbio_version", {PXBIO, "--version"}},
    {"pxbsim_show", {PXBSIM, "show"}},          {"pxbsim_log", {PXBSIM, "log"}},
    {"pxbsim_list", {PXBSIM, "list"}},
};

class OnAFullDevice : public testing::TestWithParam<LostOutput> {};

TEST_P(OnAFullDevice, StandardOutputLostIsStatus2WithALine)
{
    ScopedCard card("report-full");
    // Something in the card's log for pxbsim log to print.
    ASSERT_EQ(run_on(card.name(), {PXBIO, "do", "0x1"}).exit_status, 0);
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the tool starts
    // normally and learns of the loss only when it writes.
    ProgramRun run = run_into(card.name(), "/dev/full", GetParam().argv);
    // The card is healthy, so pxbtest would end with 0 here if it did not notice that its report
    // was lost.
    EXPECT_EQ(run.exit_status, 2) << run.err;
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find(": cannot write standard output: No space left on device"), std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Tools, OnAFullDevice, testing::ValuesIn(LOST_OUTPUTS),
                         [](const testing::TestParamInfo<LostOutput>& info) {
                             return std::string(info.param.name);
                         });

// What lies under the report's name before pxbtest runs.
struct NoPlace {
    // The function make prepares the place before the run, and refusal is the reason that must
    // appear in the error line. The second path, elsewhere, is what a link points to; the other
    // cases leave it alone.
    const char* name;
    const char* refusal;
    void (*make)(const fs::path& report, const fs::path& elsewhere);
};

std::ostream& operator<<(std::ostream& out, const NoPlace& c)
{
    return out << c.name;
}

const NoPlace NO_PLACES[] = {
    {"fifo", "it is a FIFO", [](const fs::path& report, const fs::path&) { ::mkfifo(report.c_str(), 0600); }},
    {"link_to_a_new_file", "it is a symbolic link",
     [](const fs::path& report, const fs::path& elsewhere) { fs::create_symlink(elsewhere, report); }},
    {"link_to_a_file", "it is a symbolic link",
     [](const fs::path& report, const fs::path& elsewhere) {
         // The temporary stream is closed at the end of the statement, so the text is in the file
         // before the link is made and before the test reads it.
         std::ofstream(elsewhere) << "someone's file\n";
         fs::create_symlink(elsewhere, report);
     }},
    {"folder", "it is a directory",
     [](const fs::path& report, const fs::path&) { fs::create_directory(report); }},
    {"missing_folder", "No such file or directory", [](const fs::path&, const fs::path&) {}},
};

class NoPlaceForAReport : public testing::TestWithParam<NoPlace> {};

TEST_P(NoPlaceForAReport, IsRefusedBeforeTheCardIsTouched)
{
    const NoPlace& c = GetParam();
    TempFolder folder;
    // With an empty folder path the names below would be relative, and the test would work in the
    // current directory.
    ASSERT_FALSE(folder.path().empty());
    fs::path report = folder.path() / "report.xml";
    fs::path elsewhere = folder.path() / "elsewhere";
    if (std::string(c.name) == "missing_folder")
        report = folder.path() / "no-such-folder" / "report.xml";
    c.make(report, elsewhere);
    // This is taken after make and before the run. Had the tool followed a link, it would have
    // created the missing target or changed the existing one, and the comparisons at the end would
    // show it.
    const bool had_elsewhere = fs::exists(elsewhere);
    const std::string before = had_elsewhere ? contents(elsewhere) : "";

    ScopedCard card("report-place");
    pxbsim(card.name(), {"log", "-n", "0"});
    // A FIFO without a reader would hold an open for write for ever.
    ProgramRun run = run_on(card.name(), {"/usr/bin/timeout", "20", PXBTEST, "--junit", report.string()});
    // A tool that hangs on the FIFO is stopped after 20 seconds, and timeout then returns 124, so
    // a hang fails here too.
    EXPECT_EQ(run.exit_status, 2) << run.err;
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // line begins with the prefix and the full path.
    EXPECT_EQ(run.err_lines()[0].rfind("pxbtest: cannot write the report " + report.string() + ": ", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
    EXPECT_EQ(bus_log(card.name()), std::vector<Access>{});
    EXPECT_EQ(fs::exists(elsewhere), had_elsewhere);
    if (had_elsewhere) {
        EXPECT_EQ(contents(elsewhere), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Junit, NoPlaceForAReport, testing::ValuesIn(NO_PLACES),
                         [](const testing::TestParamInfo<NoPlace>& info) {
                             return std::string(info.param.name);
                         });

TEST(Junit, ANewReportTakesThePlaceOfTheOldOneWithItsPermissions)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    fs::path report = folder.path() / "report.xml";
    std::ofstream(report) << "old report\n";
    ::chmod(report.c_str(), 0640);
    ScopedCard card("report-replace");
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", report.string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contents(report).starts_with("<?xml")) << contents(report);
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    // The mask drops the file type bits. With the common umask of 022 a newly created file would
    // have 0644, so 0640 shows that the mode was carried over from the old report.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No other name may be left in the folder, such as a temporary file used on the way.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"report.xml"});
}

// A small tmpfs mounted for the test and filled to the last byte.
class FullFileSystem : public testing::Test {
protected:
    // Mounting needs privileges, so without them the tests are skipped and not failed. The old
    // report has to be written before the filler takes the space. Blocks of 4096 bytes fill most
    // of the 64k, and single bytes then use up what is left.
    void SetUp() override
    {
        ASSERT_FALSE(folder_.path().empty());
        if (::mount("pxb-full", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
        std::ofstream(path() / "report.xml") << "old report\n";
        int fd = ::open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        // The last bytes of a block.
        while (::write(fd, block, 1) > 0) {
        }
        ::close(fd);
    }
    // TearDown also runs after a skip, hence the flag. It comes before folder_ is destroyed, so
    // the file system is off the folder when the folder is removed.
    void TearDown() override
    {
        if (mounted_)
            ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    const fs::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    bool mounted_ = false;
};

TEST_F(FullFileSystem, AJunitReportThatDoesNotFitIsStatus2AndTheOldOneStaysWhole)
{
    ScopedCard card("report-tmpfs");
    // A card of old: a new one would add the line that says so.
    pxbsim(card.name(), {"reset"});
    ProgramRun run = run_on(card.name(), {PXBTEST, "--junit", (path() / "report.xml").string()});
    EXPECT_EQ(run.exit_status, 2) << run.err;
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("pxbtest: cannot write the report "), std::string::npos) << run.err;
    // The old text must survive in full, so a tool that emptied the report before it knew that the
    // new one fits would fail here.
    EXPECT_EQ(contents(path() / "report.xml"), "old report\n");
    // The failed attempt must also leave no partial file beside the old report.
    EXPECT_EQ(names_in(path()), (std::vector<std::string>{"filler", "report.xml"}));
}

TEST_F(FullFileSystem, StandardOutputThatDoesNotFitIsStatus2)
{
    ScopedCard card("report-tmpfs-out");
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{PXBTEST, "--json"}, std::vector<std::string>{PXBIO, "di"}}) {
        // The shell can still create out.txt, as an empty file on a tmpfs takes no data block; it
        // is the tool's own write that fails.
        ProgramRun run = run_into(card.name(), (path() / "out.txt").string(), argv);
        EXPECT_EQ(run.exit_status, 2) << argv[0] << ": " << run.err;
        EXPECT_NE(run.err.find(": cannot write standard output: No space left on device"), std::string::npos)
            << run.err;
    }
}

}  // namespace
}  // namespace tools_test
