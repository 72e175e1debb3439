// SPDX-License-Identifier: MIT
// The real-card path in a Linux guest under QEMU: the kit's programs on
// PXB7342_CARD=hw against the same programs on the simulated card, and what
// privilege they keep while they run.

#include "driver_guest.h"
#include "guest.h"

#include "card_trace.h"
#include "harness.h"
#include "sim_card.h"
#include "sim_cleanup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pxb::e2e::ExitStatus;
using pxb::e2e::Key;
using pxb::e2e::Screen;
using pxb::e2e::Terminal;
using pxb::realpc::Guest;

using pxb::realpc::GuestInputs;
using pxb::realpc::InTheGuest;
using pxb::realpc::shared_guest;

struct ProgramCase {
    const char* name;
    const char* host_path;
    std::vector<Key> keys;  // each once the screen has settled
    int exit_status;
    // Where the input word shows: screen (index into the screens before
    // each key) and its texts there (code page 437).
    std::size_t input_screen;
    std::vector<std::string> input_texts;
};

// pxbutil's input column: "║NN  B" for bits 0 to 15.
std::vector<std::string> input_bit_texts(uint16_t word)
{
    std::vector<std::string> texts;
    for (int bit = 0; bit < 16; ++bit) {
        char text[16];
        std::snprintf(text, sizeof text, "\xBA%02d  %d", bit, (word >> bit) & 1);
        texts.emplace_back(text);
    }
    return texts;
}

std::ostream& operator<<(std::ostream& out, const ProgramCase& c)
{
    return out << c.name;
}

const ProgramCase PROGRAMS[] = {
    {"didemo", DIDEMO, {Key::Space}, 0, 0, {"0x5AA5"}},  // GUEST_INPUT_WORD
    {"dodemo", DODEMO, {Key::Space, Key::Enter, Key::Tab}, 0, 0, {}},
    {"dademo", DADEMO, {Key::Space, Key::F3, Key::Enter}, 0, 0, {}},
    {"pxbcal", PXBCAL, {Key::Space, Key::Esc, Key::Enter, Key::Space, Key::Tab}, 0, 0, {}},
    {"pxbutil",
     PXBUTIL,
     {Key::F3, Key::Space, Key::Down, Key::Space, Key::End, Key::PgUp, Key::Tab, Key::PgUp, Key::PgUp,
      Key::Ins, Key::Down, Key::PgDn, Key::Esc, Key::Esc},
     0,
     1,
     input_bit_texts(pxb::realpc::GUEST_INPUT_WORD)},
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
    {}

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

// Anything but blanks on the screen: the program has drawn its first frame.
bool has_drawn(const Screen& screen)
{
    for (const pxb::e2e::Cell& cell : screen.cells)
        if (cell.glyph != U' ')
            return true;
    return false;
}

HostRun run_on_the_simulated_card(const ProgramCase& c)
{
    const pxb::e2e::TestCard card(c.name);
    pxb::e2e::Options options;
    options.card = card.name();
    pxb::test::set_input_switches(options.card, pxb::realpc::GUEST_INPUT_WORD);
    HostRun run;
    WriteFollower follower(options.card);
    {
        Terminal term(c.host_path, options);
        // The first screen is the program's first frame, not the blank one
        // before it: on a busy machine the program may take longer than the
        // quiet time of wait_stable to start drawing.
        EXPECT_TRUE(term.wait_for(has_drawn)) << "the program never drew";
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
    return run;
}

bool settles_on(Terminal& term, const Screen& expected)
{
    return term.wait_for([&](const Screen& shown) { return bool(pxb::e2e::screens_equal(expected, shown)); });
}

class RealCard : public InTheGuest, public testing::WithParamInterface<ProgramCase> {};

// Runs the program in the guest as `who` on `card` with the keys of its
// case: the screens and the port writes must be those on the simulated card.
void shows_the_screens_and_writes_of_the_simulated_card(const ProgramCase& c, Guest& pc,
                                                        const std::string& who, const std::string& card)
{
    HostRun host = run_on_the_simulated_card(c);
    ASSERT_EQ(host.status, ExitStatus::code(c.exit_status));
    // The guest's screens must show its input word: the simulated card was
    // set to it, and the screens compared with the guest's show it too.
    for (const std::string& text : c.input_texts)
        ASSERT_TRUE(host.screens.at(c.input_screen).contains(text)) << pxb::e2e::cp437_to_utf8(text) << "\n"
                                                                    << host.screens.at(c.input_screen).dump();

    Terminal& term = pc.terminal();
    int id = pc.start(who, {"PXB7342_CARD=" + card}, std::string("/opt/pxb/bin/") + c.name);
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
        << "at the end\n"
        << pxb::e2e::screens_equal(host.screens.back(), term.screen()).message();
    EXPECT_EQ(end.modes, pc.initial_modes()) << "terminal modes not restored";
    EXPECT_EQ(pc.writes_since_last_marker(), host.writes);
}

TEST_P(RealCard, ShowsTheScreensAndWritesThePortsOfTheSimulatedCard)
{
    shows_the_screens_and_writes_of_the_simulated_card(GetParam(), shared_guest(GuestInputs::fixed_word),
                                                       "root", "hw");
}

// The same through the pxb7342 driver, as a user of the group pxb7342.
class RealCardThroughTheDriver : public pxb::realpc::WithTheDriver,
                                 public testing::WithParamInterface<ProgramCase> {};

TEST_P(RealCardThroughTheDriver, ShowsTheScreensAndWritesThePortsOfTheSimulatedCard)
{
    Guest& pc = pxb::realpc::driver_guest();
    pxb::realpc::GuestRun load = pxb::realpc::load_driver(pc, "io=0x2c0");
    ASSERT_EQ(load.status, 0) << testing::PrintToString(load.err);
    pc.writes_since_last_marker();
    shows_the_screens_and_writes_of_the_simulated_card(GetParam(), pc, "user", "dev");
}

INSTANTIATE_TEST_SUITE_P(DriverPrograms, RealCardThroughTheDriver, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Programs, RealCard, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// How a program is started in the guest, and whom it runs as once it holds
// the ports.
struct PrivilegeCase {
    const char* name;
    const char* who;  // "root" or "user" (uid and gid 1000)
    std::vector<std::string> env;
    const char* folder;          // plain, setuid-root or cap_sys_rawio+ep copies
    const char* terminal_owner;  // uid:gid of the guest's terminal, else root's
    const char* ids;             // all four uids and all four gids
    bool root_at_the_start;      // then it could empty its bounding set too
};

std::ostream& operator<<(std::ostream& out, const PrivilegeCase& c)
{
    return out << c.name;
}

const PrivilegeCase PRIVILEGE_CASES[] = {
    {"setuid_root", "user", {"PXB7342_CARD=hw"}, "/opt/pxb/suid/", nullptr, "1000 1000 1000 1000", true},
    {"sudo",
     "root",
     {"PXB7342_CARD=hw", "SUDO_UID=1000", "SUDO_GID=1000"},
     "/opt/pxb/bin/",
     nullptr,
     "1000 1000 1000 1000",
     true},
    {"file_capability", "user", {"PXB7342_CARD=hw"}, "/opt/pxb/cap/", nullptr, "1000 1000 1000 1000", false},
    {"root_at_the_users_terminal",
     "root",
     {"PXB7342_CARD=hw"},
     "/opt/pxb/bin/",
     "1000:1000",
     "1000 1000 1000 1000",
     true},
    {"root_at_a_terminal_of_nobody_known",
     "root",
     {"PXB7342_CARD=hw"},
     "/opt/pxb/bin/",
     "2000:2000",
     "0 0 0 0",
     true},
    {"root_alone", "root", {"PXB7342_CARD=hw"}, "/opt/pxb/bin/", nullptr, "0 0 0 0", true},
    {"root_alone_after_sudo_from_root",
     "root",
     {"PXB7342_CARD=hw", "SUDO_UID=0", "SUDO_GID=0"},
     "/opt/pxb/bin/",
     nullptr,
     "0 0 0 0",
     true},
};

// Keys that end each program at once, the status they end it with, and the
// keys that make it use the card once it has drawn (all but pxbutil use it
// from the start).
struct Quit {
    const char* name;
    std::vector<Key> keys;
    int status;
    std::vector<Key> to_the_card;
};

const Quit QUITS[] = {
    {"didemo", {Key::Space}, 0, {}},
    {"dodemo", {Key::Esc}, 1, {}},
    {"dademo", {Key::Esc}, 1, {}},
    {"pxbcal", {Key::Space, Key::Space, Key::Space, Key::Space, Key::Space}, 0, {}},
    {"pxbutil", {Key::Esc}, 0, {Key::F3}},
};

constexpr const char* NO_CAPABILITY = "0000000000000000";

class Privileges : public InTheGuest, public testing::WithParamInterface<PrivilegeCase> {};

// Until the program takes over the terminal (it pushes the user's title
// first): it has taken the ports and given up what it gives up before that.
// Mere growth of the output is not enough: the previous program's last bytes
// may still be arriving over the serial line.
bool draws(Terminal& term, std::size_t written_before)
{
    return term.wait_for(
        [&](const Screen&) { return term.output().find("\x1b[22;0t", written_before) != std::string::npos; });
}

TEST_P(Privileges, EachProgramKeepsNothingButThePorts)
{
    const PrivilegeCase& c = GetParam();
    Guest& pc = shared_guest(GuestInputs::none);
    // The terminal goes back to root however the case ends.
    struct TerminalOwner {
        Guest& pc;
        bool changed;
        ~TerminalOwner()
        {
            try {
                if (changed)
                    pc.shell("chown 0:0 /dev/ttyS0");
            } catch (const std::exception&) {
                // The guest is gone; the case has failed already.
            }
        }
    } owner{pc, c.terminal_owner != nullptr};
    if (c.terminal_owner)
        pc.shell(std::string("chown ") + c.terminal_owner + " /dev/ttyS0");
    for (const Quit& program : QUITS) {
        SCOPED_TRACE(program.name);
        std::size_t written = pc.terminal().output().size();
        int id = pc.start(c.who, c.env, std::string(c.folder) + program.name);
        ASSERT_TRUE(draws(pc.terminal(), written)) << "the program never drew";
        std::map<std::string, std::string> status = pc.status(id);
        EXPECT_EQ(status["Uid"], c.ids);
        EXPECT_EQ(status["Gid"], c.ids);
        EXPECT_EQ(status["CapPrm"], NO_CAPABILITY);
        EXPECT_EQ(status["CapEff"], NO_CAPABILITY);
        EXPECT_EQ(status["CapInh"], NO_CAPABILITY);
        EXPECT_EQ(status["CapAmb"], NO_CAPABILITY);
        // No way back: nothing it runs can be given privilege.
        EXPECT_EQ(status["NoNewPrivs"], "1");
        if (c.root_at_the_start) {
            EXPECT_EQ(status["CapBnd"], NO_CAPABILITY);
        }
        for (Key key : program.keys)
            pc.terminal().type(key);
        pxb::realpc::GuestExit end = pc.finish(id);
        EXPECT_EQ(end.status, program.status);
        EXPECT_EQ(end.modes, pc.initial_modes()) << "terminal modes not restored";
    }
}

INSTANTIATE_TEST_SUITE_P(Privileges, Privileges, testing::ValuesIn(PRIVILEGE_CASES),
                         [](const testing::TestParamInfo<PrivilegeCase>& info) {
                             return std::string(info.param.name);
                         });

struct RefusalCase {
    const char* name;
    const char* who;
    const char* card;
    std::vector<const char*> words;  // in the one line on standard error
    bool terminal_untouched;         // else maybe drawn on, but given back
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

const RefusalCase REFUSALS[] = {
    {"user_without_privilege",
     "user",
     "hw",
     {": PXB7342_CARD=hw: no access to the I/O ports 0x2C0-0x2CF (ioperm: Operation not permitted): ", "root",
      "CAP_SYS_RAWIO"},
     true},
    {"card_at_another_address",
     "root",
     "hw:0x300",
     {": PXB7342_CARD=hw:0x300: refused to ", " port 0x2C", ", outside the card's ports 0x300-0x30F"},
     false},
};

class PrivilegesRefused : public InTheGuest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PrivilegesRefused, EachProgramEndsWithOneLineAndStatus2)
{
    const RefusalCase& c = GetParam();
    Guest& pc = shared_guest(GuestInputs::none);
    for (const Quit& program : QUITS) {
        SCOPED_TRACE(program.name);
        // The previous program's last bytes may still be on their way over
        // the serial line (or unread in the pseudo-terminal): they are not
        // this program's.
        EXPECT_TRUE(pc.terminal().wait_stable());
        std::size_t written = pc.terminal().output().size();
        int id = pc.start(c.who, {std::string("PXB7342_CARD=") + c.card},
                          std::string("/opt/pxb/bin/") + program.name);
        if (!c.terminal_untouched && !program.to_the_card.empty()) {
            ASSERT_TRUE(draws(pc.terminal(), written)) << "the program never drew";
            for (Key key : program.to_the_card)
                pc.terminal().type(key);
        }
        pxb::realpc::GuestExit end = pc.finish(id);
        EXPECT_EQ(end.status, 2);
        ASSERT_EQ(end.err.size(), 1u) << testing::PrintToString(end.err);
        EXPECT_TRUE(end.err[0].starts_with(program.name)) << end.err[0];
        for (const char* word : c.words)
            EXPECT_NE(end.err[0].find(word), std::string::npos) << "\"" << word << "\" in " << end.err[0];
        EXPECT_EQ(end.modes, pc.initial_modes()) << "terminal modes not restored";
        pc.terminal().poll();
        if (c.terminal_untouched) {
            EXPECT_EQ(pc.terminal().output().substr(written), "") << "the terminal was touched";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Privileges, PrivilegesRefused, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
