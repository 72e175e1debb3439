// SPDX-License-Identifier: MIT
// The DOS build's own C library against the host's: every formatted line of
// FMTCHECK.COM, run in DOSBox, as glibc formats it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dos_suite.h"
#include "format_cases.h"

namespace pxb::dos {
namespace {

// Formats the shared list of cases twice, with the host's snprintf and with FMTCHECK in DOSBox,
// and compares the results as lines of the form "format -> text". Plain and extended cases are
// kept in separate lists, because the extended ones are compared only on the i386 dosbox. Both
// sides expand the same case macros, so a line of DOS output finds its format by its position
// alone.
struct Expected {
    std::vector<std::string> plain;
    std::vector<std::string> extended;
};

Expected host_lines()
{
    Expected e;
    char buffer[400];
// The list argument is the name of a member of Expected, pasted after "e."; the two macros below
// bind it to plain and extended.
#define HOST_CASE(list, format, ...)                                                                         \
    std::snprintf(buffer, sizeof buffer, format, __VA_ARGS__);                                               \
    e.list.push_back(std::string(format) + " -> " + buffer);
#define PLAIN_CASE(format, ...) HOST_CASE(plain, format, __VA_ARGS__)
#define EXTENDED_CASE(format, ...) HOST_CASE(extended, format, __VA_ARGS__)
    PXB_FORMAT_CASES(PLAIN_CASE)
    PXB_FORMAT_CASES_EXTENDED(EXTENDED_CASE)
    return e;
}

// FMTCHECK's lines, labelled with the formats of the cases in order.
Expected dos_lines(const std::string& output, const Expected& host)
{
    std::vector<std::string> formats;
// Drops the values and keeps the format. The order, plain cases before extended ones, must be that
// of FMTCHECK's output.
#define FORMAT_ONLY(format, ...) formats.push_back(format);
    PXB_FORMAT_CASES(FORMAT_ONLY)
    PXB_FORMAT_CASES_EXTENDED(FORMAT_ONLY)
    Expected e;
    std::istringstream in(output);
    std::string line;
    size_t index = 0;
    bool extended = false;
    while (std::getline(in, line)) {
        // getline has taken the LF, so a CR must be left at the end. A line without one gets a
        // suffix that makes the comparison fail visibly.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        else
            line += " (no CR before LF)";
        // The separator between the two groups is not a case, so it leaves index alone; counting
        // it would shift the label of each later line by one.
        if (line == "--") {
            extended = true;
            continue;
        }
        // Lines beyond the last case are labelled "?" and kept, so surplus output shows up as a
        // difference.
        std::string format = index < formats.size() ? formats[index] : "?";
        (extended ? e.extended : e.plain).push_back(format + " -> " + line);
        ++index;
    }
    (void)host;
    return e;
}

TEST(DosRuntime, FormatsIntegersTextsAndDoublesAsTheHostLibrary)
{
    std::optional<DosBox> dosbox = system_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox): DOS suite skipped";
    std::string failure;
    std::optional<std::string> output = tool_output_in_dosbox(*dosbox, "FMTCHECK", &failure);
    ASSERT_TRUE(output) << failure;
    Expected host = host_lines();
    // The extended list is left out here, as this dosbox need not have an exact 80-bit x87.
    EXPECT_EQ(dos_lines(*output, host).plain, host.plain);
}

TEST(DosRuntime, FormatsLongDoublesAsTheHostLibraryOnAnExactX87)
{
    std::optional<DosBox> dosbox = i386_dosbox();
    if (!dosbox)
        GTEST_SKIP() << "no i386 dosbox with the 80-bit x87 (tests/dos/fetch-i386-dosbox.sh makes one): "
                        "long-double cases skipped";
    std::string failure;
    std::optional<std::string> output = tool_output_in_dosbox(*dosbox, "FMTCHECK", &failure);
    ASSERT_TRUE(output) << failure;
    Expected host = host_lines();
    Expected dos = dos_lines(*output, host);
    EXPECT_EQ(dos.plain, host.plain);
    EXPECT_EQ(dos.extended, host.extended);
}

}  // namespace
}  // namespace pxb::dos
