// SPDX-License-Identifier: MIT
// The real-card path in a Linux guest under QEMU: the kit's programs on
// PXB7342_CARD=hw against the same programs on the simulated card, and what
// privilege they keep while they run.

#include "guest.h"

#include "card_trace.h"
#include "harness.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Screen;
using pxb::e2e::Terminal;
using pxb::realpc::Guest;

// One guest serves every case of this process.
Guest& guest()
{
    static std::unique_ptr<Guest> shared;
    if (!shared)
        shared = std::make_unique<Guest>();
    return *shared;
}

class InTheGuest : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto missing = pxb::realpc::guest_missing())
            GTEST_SKIP() << *missing;
    }
};

struct ProgramCase {
    const char* name;
    const char* host_path;
    std::vector<Key> keys;  // each once the screen has settled
    int exit_status;
};

std::ostream& operator<<(std::ostream& out, const ProgramCase& c)
{
    return out << c.name;
}

const ProgramCase PROGRAMS[] = {
    {"didemo", DIDEMO, {Key::Space}, 0},
    {"dodemo", DODEMO, {Key::Space, Key::Enter, Key::Tab}, 0},
    {"dademo", DADEMO, {Key::Space, Key::F3, Key::Enter}, 0},
    {"pxbcal", PXBCAL, {Key::Space, Key::Esc, Key::Enter, Key::Space, Key::Tab}, 0},
    {"pxbutil", PXBUTIL,
     {Key::F3, Key::Space, Key::Down, Key::Space, Key::End, Key::PgUp, Key::Tab, Key::PgUp, Key::PgUp, Key::Ins,
      Key::Down, Key::PgDn, Key::Esc, Key::Esc},
     0},
};

// What the program shows and writes on the simulated card, wired to read
// the guest's input word, for the same keys.
struct HostRun {
    std::vector<Screen> screens;  // at the start, after each key, at the end
    ExitStatus status;
    std::vector<std::string> writes;
};

// Every write to a simulated card while it lives, read as the program runs:
// the card's log keeps only the last accesses, and programs that poll the
// inputs fill it within seconds.
class WriteFollower {
public:
    explicit WriteFollower(const std::string& card)
        : reader_([this, card] {
              sim::Card log = sim::Card::open(card);
              uint64_t next = 1;
              for (bool last = false; !last;) {
                  last = stop_;
                  sim::LogSlice slice = log.log_from(next);
                  skipped_ += slice.skipped;
                  for (const sim::LogEntry& entry : slice.entries)
                      if (entry.write) {
                          char text[32];
                          std::snprintf(text, sizeof text, "W 0x%03X 0x%02X", entry.port, entry.value);
                          writes_.emplace_back(text);
                      }
                  next = slice.next_seq;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }

    // The writes until now; none may have been missed.
    std::vector<std::string> finish()
    {
        stop_ = true;
        reader_.join();
        EXPECT_EQ(skipped_, 0u) << "the card's log turned over before it was read";
        return writes_;
    }

private:
    std::atomic<bool> stop_{false};
    uint64_t skipped_ = 0;
    std::vector<std::string> writes_;
    std::thread reader_;
};

HostRun run_on_the_simulated_card(const ProgramCase& c)
{
    pxb::e2e::Options options;
    options.card = pxb::e2e::unique_card_name(c.name);
    pxb::test::set_input_switches(options.card, pxb::realpc::GUEST_INPUT_WORD);
    HostRun run;
    WriteFollower follower(options.card);
    {
        Terminal term(c.host_path, options);
        EXPECT_TRUE(term.wait_stable());
        for (Key key : c.keys) {
            run.screens.push_back(term.screen());
            term.type(key);
            EXPECT_TRUE(term.wait_stable());
        }
        run.status = term.wait_exit();
        run.screens.push_back(term.screen());
    }
    run.writes = follower.finish();
    sim::Card::remove(options.card);
    return run;
}

bool settles_on(Terminal& term, const Screen& expected)
{
    return term.wait_for([&](const Screen& shown) { return bool(pxb::e2e::screens_equal(expected, shown)); });
}

class RealCard : public InTheGuest, public testing::WithParamInterface<ProgramCase> {};

TEST_P(RealCard, ShowsTheScreensAndWritesThePortsOfTheSimulatedCard)
{
    const ProgramCase& c = GetParam();
    HostRun host = run_on_the_simulated_card(c);
    ASSERT_EQ(host.status, ExitStatus::code(c.exit_status));

    Guest& pc = guest();
    Terminal& term = pc.terminal();
    int id = pc.start("root", {"PXB7342_CARD=hw"}, std::string("/opt/pxb/bin/") + c.name);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        ASSERT_TRUE(settles_on(term, host.screens[i]))
            << "before key " << i << " (" << pxb::e2e::key_name(c.keys[i]) << ")\n"
            << pxb::e2e::screens_equal(host.screens[i], term.screen()).message();
        term.type(c.keys[i]);
    }
    pxb::realpc::GuestExit end = pc.finish(id);
    EXPECT_EQ(end.status, c.exit_status);
    EXPECT_TRUE(end.err.empty()) << end.err.front();
    EXPECT_TRUE(settles_on(term, host.screens.back()))
        << "at the end\n" << pxb::e2e::screens_equal(host.screens.back(), term.screen()).message();
    EXPECT_EQ(end.modes, pc.initial_modes()) << "terminal modes not restored";
    EXPECT_EQ(pc.writes_since_last_marker(), host.writes);
}

INSTANTIATE_TEST_SUITE_P(Programs, RealCard, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

}  // namespace
