// SPDX-License-Identifier: MIT
// The Value Change Dumps of pxbio watch --vcd, read back by sigrok-cli (a
// reader that knows nothing of the kit): its edges are the changes made.
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tools_test {
namespace {

using card_test::ProgramRun;
using card_test::run_program;
using card_test::ScopedCard;

// The time of a change and the wires it set, by name: {"di3", 1}.
struct Edge {
    uint64_t time = 0;
    std::map<std::string, int> values;
};

// Debian's sigrok-cli (tools/kit.sh installs it for the tests).
const char SIGROK[] = "/usr/bin/sigrok-cli";

bool have_sigrok()
{
    return ::access(SIGROK, X_OK) == 0;
}

// The dump as sigrok-cli reads it, written out again in its own words
// ("#TIME ID VALUE ID VALUE...", one line per time).
std::vector<Edge> read_with_sigrok(const std::string& file)
{
    ProgramRun run = run_program({SIGROK, "-I", "vcd", "-i", file, "-O", "vcd"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, std::string> names;  // id -> wire
    std::vector<Edge> edges;
    for (const std::string& line : run.out_lines()) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string kind, width, id, name;
            words >> kind >> width >> id >> name;
            names[id] = name;
        } else if (first.size() > 1 && first[0] == '#') {
            Edge edge;
            edge.time = std::stoull(first.substr(1));
            std::string change;
            while (words >> change)
                edge.values[names[change.substr(1)]] = change[0] - '0';
            edges.push_back(edge);
        }
    }
    return edges;
}

// The wires a word sets, as the dump names them.
std::map<std::string, int> bits(uint16_t word, uint16_t which = 0xFFFF)
{
    std::map<std::string, int> values;
    for (int bit = 0; bit < 16; ++bit)
        if (which & (1u << bit))
            values["di" + std::to_string(bit)] = (word >> bit) & 1;
    return values;
}

std::string temporary_file(const char* tag)
{
    return (std::filesystem::temp_directory_path() /
            (std::string("pxb-") + tag + "-" + std::to_string(::getpid()) + ".vcd"))
        .string();
}

TEST(Vcd, PxbioWatchDumpsEachChangeOfTheInputsAsSigrokReadsIt)
{
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    ScopedCard card("pxbio-vcd");
    const std::string file = temporary_file("watch");
    pxbsim(card.name(), {"set-di", "0x0001"});
    const uint16_t words[] = {0x0001, 0x0003, 0x8003, 0x0000};
    card_test::RunningProgram watch({PXBIO, "watch", "--vcd", file, "--count", "4"},
                                    {{"PXB7342_CARD", "sim:" + card.name()}});
    std::vector<std::chrono::steady_clock::time_point> made;
    ASSERT_TRUE(watch.next_line());
    made.push_back(std::chrono::steady_clock::now());
    for (uint16_t word : {words[1], words[2], words[3]}) {
        // Each change once the one before is on the screen: none is merged.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", word);
        pxbsim(card.name(), {"set-di", text});
        made.push_back(std::chrono::steady_clock::now());
        ASSERT_TRUE(watch.next_line());
    }
    ProgramRun end = watch.finish();
    ASSERT_EQ(end.exit_status, 0) << end.err;

    std::vector<Edge> edges = read_with_sigrok(file);
    std::filesystem::remove(file);
    // The start (every wire), one edge per change with the bits that
    // changed, and the dump's end.
    ASSERT_EQ(edges.size(), 5u);
    EXPECT_EQ(edges[0].time, 0u);
    EXPECT_EQ(edges[0].values, bits(words[0]));
    for (int n = 1; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(edges[n].values, bits(words[n], words[n] ^ words[n - 1]));
        EXPECT_GT(edges[n].time, edges[n - 1].time);
        // The dump's time (us) runs with the clock: each gap within 100 ms of
        // the gap between the changes made (pxbsim's start and end included).
        const long long made_us =
            std::chrono::duration_cast<std::chrono::microseconds>(made[n] - made[n - 1]).count();
        const long long dump_us = static_cast<long long>(edges[n].time - edges[n - 1].time);
        EXPECT_LT(std::llabs(dump_us - made_us), 100'000)
            << dump_us << " us in the dump, " << made_us << " made";
    }
    EXPECT_TRUE(edges[4].values.empty());
}

TEST(Vcd, AFileThatCannotBeWrittenIsSaidBeforeTheWatchStarts)
{
    ScopedCard card("pxbio-vcd-bad");
    pxbsim(card.name(), {"set-di", "0x0001"});
    const ProgramRun run = run_on(card.name(), {PXBIO, "watch", "--vcd", "/nonexistent-folder/inputs.vcd"});
    EXPECT_NE(run.exit_status, 0);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("/nonexistent-folder/inputs.vcd"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

// The dump as sigrok-cli reads it, one sample a row (CSV): the wire names
// and each sample's values.
struct Samples {
    std::vector<std::string> wires;
    std::vector<std::vector<int>> rows;
    // The value the wires PREFIX0, PREFIX1 ... (count of them) give in a row.
    uint32_t word(std::size_t row, const std::string& prefix, int count) const
    {
        uint32_t value = 0;
        for (int bit = 0; bit < count; ++bit) {
            const auto at = std::find(wires.begin(), wires.end(), prefix + std::to_string(bit));
            EXPECT_NE(at, wires.end()) << prefix << bit;
            if (at != wires.end() && rows[row][static_cast<std::size_t>(at - wires.begin())])
                value |= 1u << bit;
        }
        return value;
    }
    // The values a word took, in order, each once.
    std::vector<uint32_t> sequence(const std::string& prefix, int count) const
    {
        std::vector<uint32_t> values;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (const uint32_t v = word(row, prefix, count); values.empty() || values.back() != v)
                values.push_back(v);
        return values;
    }
};

Samples samples_with_sigrok(const std::string& file)
{
    ProgramRun run = run_program({SIGROK, "-I", "vcd", "-i", file, "-O", "csv"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Samples samples;
    for (const std::string& line : run.out_lines()) {
        if (line.starts_with("; Channels")) {
            std::istringstream names(line.substr(line.find(':') + 1));
            std::string name;
            while (std::getline(names, name, ','))
                samples.wires.push_back(name.substr(name.find_first_not_of(' ')));
        } else if (!line.empty() && (line[0] == '0' || line[0] == '1')) {
            std::vector<int> row;
            for (std::size_t n = 0; n < line.size(); n += 2)
                row.push_back(line[n] - '0');
            samples.rows.push_back(row);
        }
    }
    return samples;
}

TEST(Vcd, PxbsimLogDumpsWhatTheAccessesShowOfEachLineAsSigrokReadsIt)
{
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    ScopedCard card("pxbsim-vcd");
    pxbsim(card.name(), {"reset"});
    run_on(card.name(), {PXBIO, "do", "0xA55A"});
    run_on(card.name(), {PXBIO, "da", "2", "0x123"});
    pxbsim(card.name(), {"set-di", "0x8001"});
    run_on(card.name(), {PXBIO, "di"});
    const std::string file = temporary_file("log");
    pxbsim(card.name(), {"log", "--vcd", file});
    const Samples samples = samples_with_sigrok(file);
    std::filesystem::remove(file);
    ASSERT_EQ(samples.wires.size(), 16u + 16u + 6u * 12u);
    ASSERT_FALSE(samples.rows.empty());
    // Port by port as the programs wrote and read them (port 0 first), a
    // D/A code whole at its low byte.
    EXPECT_EQ(samples.sequence("do", 16), (std::vector<uint32_t>{0, 0x005A, 0xA55A}));
    EXPECT_EQ(samples.sequence("da2_", 12), (std::vector<uint32_t>{0, 0x123}));
    EXPECT_EQ(samples.sequence("di", 16), (std::vector<uint32_t>{0, 0x0001, 0x8001}));
    for (const char* other : {"da0_", "da1_", "da3_", "da4_", "da5_"})
        EXPECT_EQ(samples.sequence(other, 12), (std::vector<uint32_t>{0})) << other;
    // In the order of the accesses: the outputs, the D/A code, the inputs.
    const auto first_row = [&](const std::string& prefix, int count, uint32_t value) {
        for (std::size_t row = 0; row < samples.rows.size(); ++row)
            if (samples.word(row, prefix, count) == value)
                return row;
        return samples.rows.size();
    };
    EXPECT_LT(first_row("do", 16, 0xA55A), first_row("da2_", 12, 0x123));
    EXPECT_LT(first_row("da2_", 12, 0x123), first_row("di", 16, 0x8001));
}

}  // namespace
}  // namespace tools_test
