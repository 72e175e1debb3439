// SPDX-License-Identifier: MIT
// Random key walks, the same on the three PCs. Each program walks with a
// fixed seed, with a seed new on every run (printed, so that a failing walk
// replays), and with a fixed seed among keys it does not bind. PXB_WALK_SEEDS
// (seeds separated by commas) replaces the new seed and the seed among the
// other keys, PXB_WALK_KEYS the length of pxbutil's walks: tools/walks.sh
// runs them so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "qemu_pc.h"
#include "three_pcs.h"
#include "walk.h"

namespace pxb::walks {
namespace {

enum class Variant { fixed, fresh, outside };

struct WalkCase {
    const char* program;
    Variant variant;
};

void PrintTo(const WalkCase& c, std::ostream* out)
{
    *out << c.program;
}

constexpr uint64_t FIXED_SEED = 7342;
constexpr uint64_t OUTSIDE_SEED = 24;

int walk_length(const std::string& program)
{
    if (program != "pxbutil")
        return 8;
    if (const char* keys = std::getenv("PXB_WALK_KEYS"); keys != nullptr && *keys != '\0')
        return std::max(2, std::atoi(keys));
    return 300;
}

std::vector<uint64_t> seeds_of(Variant variant)
{
    if (variant == Variant::fixed)
        return {FIXED_SEED};
    if (const char* chosen = std::getenv("PXB_WALK_SEEDS"); chosen != nullptr && *chosen != '\0') {
        std::vector<uint64_t> seeds;
        std::istringstream list(chosen);
        for (std::string seed; std::getline(list, seed, ',');)
            seeds.push_back(std::strtoull(seed.c_str(), nullptr, 10));
        return seeds;
    }
    if (variant == Variant::outside)
        return {OUTSIDE_SEED};
    std::random_device device;
    return {(static_cast<uint64_t>(device()) << 32 | device()) % 1000000000ull};
}

// Whether a screen of the run's asks shows the text somewhere.
bool shown_at_an_ask(const PcRun& run, const std::string& text)
{
    for (const std::string& screen : run.key_screens) {
        std::string characters;
        for (size_t i = 0; i < screen.size(); i += 2)
            characters += screen[i];
        if (characters.find(text) != std::string::npos)
            return true;
    }
    return false;
}

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, ThreePcsAgree)
{
    const std::string program = GetParam().program;
    std::string why_not;
    std::optional<dos::DosBox> dosbox = dosbox_for(program, &why_not);
    if (!dosbox)
        GTEST_SKIP() << why_not << ": the walks are not run";
    std::optional<std::string> qemu = seabios::find_qemu();
    if (!qemu)
        GTEST_SKIP()
            << "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86): the walks are "
               "not run";

    const bool outside = GetParam().variant == Variant::outside;
    for (uint64_t seed : seeds_of(GetParam().variant)) {
        WalkSpec plan{program, seed, walk_length(program), outside};
        std::vector<uint16_t> keys = make_walk(plan);
        std::string replay = "tools/walks.sh -n " + std::to_string(plan.length) + (outside ? " -o" : "") +
                             " -p " + program + " " + std::to_string(seed);
        std::cout << program << " walk, seed " << seed << ", " << keys.size() << " keys (replay: " << replay
                  << "):\n  " << describe_walk(keys) << "\n";
        SCOPED_TRACE("seed " + std::to_string(seed) + "; replay: " + replay);

        PcRun linux = run_linux(program, keys);
        // The fixed walk takes a D/A channel to full scale, where the last
        // step is the clamp's.
        if (program == "pxbutil" && GetParam().variant == Variant::fixed) {
            EXPECT_TRUE(shown_at_an_ask(linux, "  5.00")) << "the walk never reached 5.00 V";
        }
        PcRun seabios = run_seabios(*qemu, program, keys);
        EXPECT_TRUE(same_run(linux, seabios, seed, keys));
        // DOSBox drops F11 and F12: its walk leaves them out, and the Linux
        // host then runs that walk too.
        std::vector<uint16_t> kept;
        for (uint16_t k : keys) {
            if (!dosbox_drops(k))
                kept.push_back(k);
        }
        PcRun in_dosbox = run_dosbox(*dosbox, program, kept);
        PcRun linux_kept = kept == keys ? linux : run_linux(program, kept);
        std::cout << "  asks for a key: Linux " << linux.key_screens.size() << ", SeaBIOS "
                  << seabios.key_screens.size() << ", DOSBox " << in_dosbox.key_screens.size() << " (of "
                  << kept.size() << " keys); port accesses: Linux " << linux.trace.size() << ", SeaBIOS "
                  << seabios.trace.size() << ", DOSBox " << in_dosbox.trace.size() << "; exit status "
                  << linux.exit_status << "\n";
        EXPECT_TRUE(same_run(linux_kept, in_dosbox, seed, kept));
        if (kept == keys) {
            EXPECT_TRUE(same_run(in_dosbox, seabios, seed, keys));
        }
        if (HasFailure())
            break;
    }
}

// Where the PCs part: F11 and F12 as dademo's first step key. SeaBIOS and
// the Linux host pass them on, so Space is the second step key and Esc the
// final one (status 0); DOSBox drops them, so Space is the first and Esc
// ends the demonstration at its second step (status 1).
class FunctionKey : public ::testing::TestWithParam<uint16_t> {};

TEST_P(FunctionKey, LinuxHostFollowsSeaBiosWhereDosBoxDropsIt)
{
    std::optional<std::string> qemu = seabios::find_qemu();
    std::optional<dos::DosBox> dosbox = dos::system_dosbox();
    if (!qemu || !dosbox)
        GTEST_SKIP() << "needs dosbox and qemu-system-x86_64 (apt-get install dosbox qemu-system-x86)";
    const std::vector<uint16_t> keys = {GetParam(), dos::key::SPACE, dos::key::ESC};
    EXPECT_EQ(run_linux("dademo", keys).exit_status, 0);
    EXPECT_EQ(run_seabios(*qemu, "dademo", keys).exit_status, 0);
    // The plain build, the keys in the BIOS buffer before the start.
    dos::RunResult in_dosbox = dos::run_in_dosbox(*dosbox, "dademo", dos::Build::normal, keys);
    ASSERT_TRUE(in_dosbox.finished) << in_dosbox.failure;
    EXPECT_EQ(in_dosbox.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, FunctionKey, ::testing::Values(dos::key::F11, dos::key::F12),
                         [](const ::testing::TestParamInfo<uint16_t>& info) { return key_name(info.param); });

std::vector<WalkCase> all_cases()
{
    std::vector<WalkCase> cases;
    for (const char* program : {"pxbutil", "dademo", "dodemo", "didemo", "pxbcal"}) {
        for (Variant v : {Variant::fixed, Variant::fresh, Variant::outside})
            cases.push_back({program, v});
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<WalkCase>& info)
{
    static const char* const VARIANTS[] = {"FixedSeed", "NewSeed", "OutsideKeys"};
    return std::string(info.param.program) + "_" + VARIANTS[static_cast<int>(info.param.variant)];
}

INSTANTIATE_TEST_SUITE_P(Programs, Walk, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace pxb::walks
