// SPDX-License-Identifier: MIT
// The inputs as events through the card API (pxb7342_di_wait,
// pxb7342_event_fd, pxb7342_di_change_time), on a simulated card that
// another process, pxbsim, changes.
#include "pxb7342/card.h"

#include "card_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using card_test::run_program;
using card_test::ScopedCard;
using Clock = std::chrono::steady_clock;

uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

long ms_since(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class CardEvents : public testing::Test {
protected:
    void SetUp() override
    {
        // Inputs read the switches, so that the handle's own outputs do
        // not move them.
        pxbsim({"set-di", "0x0F00"});
        ASSERT_EQ(pxb7342_open(("sim:" + name).c_str(), 0, &card), PXB7342_OK) << pxb7342_last_error();
    }
    void TearDown() override { pxb7342_close(card); }

    void pxbsim(std::initializer_list<std::string> words)
    {
        std::vector<std::string> argv{PXBSIM, "--card", name};
        argv.insert(argv.end(), words);
        const card_test::ProgramRun run = run_program(argv);
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }

    // pxbsim run after `ms` in a thread of the test, while the test waits.
    std::future<void> later(int ms, std::initializer_list<std::string> words)
    {
        std::vector<std::string> argv{PXBSIM, "--card", name};
        argv.insert(argv.end(), words);
        return std::async(std::launch::async, [argv, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            const card_test::ProgramRun run = run_program(argv);
            EXPECT_EQ(run.exit_status, 0) << run.err;
        });
    }

    ScopedCard scoped{"events"};
    std::string name = scoped.name();
    pxb7342_card* card = nullptr;
};

TEST_F(CardEvents, AWaitEndsWhenAnotherProcessChangesTheInputs)
{
    uint16_t word = 0;
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
        waiting.set_value();
        return pxb7342_di_wait(card, 0x0F00, 20'000, &word);
    });
    waiting.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The handle's other calls go on while its wait rests.
    const Clock::time_point write_start = Clock::now();
    EXPECT_EQ(pxb7342_do_write(card, 0x00FF), PXB7342_OK);
    EXPECT_LT(ms_since(write_start), 1000);
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the wait ended on a change of the outputs";
    const uint64_t before = monotonic_ns();
    pxbsim({"set-di", "0x1234"});
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const uint64_t after = monotonic_ns();
    EXPECT_EQ(waiter.get(), PXB7342_OK) << pxb7342_last_error();
    EXPECT_EQ(word, 0x1234);
    uint64_t changed_at = 0;
    ASSERT_EQ(pxb7342_di_change_time(card, &changed_at), PXB7342_OK);
    EXPECT_GE(changed_at, before);
    EXPECT_LE(changed_at, after);
    // Woken by the change itself, well before the watcher's look at
    // whether the card is still there (every second).
    EXPECT_LT(changed_at - before, 300'000'000u) << "woken after " << (changed_at - before) / 1000 << " us";
}

double cpu_seconds()
{
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// The reads of the inputs the bus log holds.
long input_reads(const std::string& card)
{
    const card_test::ProgramRun run = run_program({PXBSIM, "--card", card, "log"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    long reads = 0;
    for (const std::string& line : run.out_lines())
        reads += line.find("R 0x2CE") != std::string::npos || line.find("R 0x2CF") != std::string::npos;
    return reads;
}

TEST_F(CardEvents, AWaitReadsTheCardOnlyWhenItHasChanged)
{
    const long before = input_reads(name);
    // Nothing changes for a while, then something that is not the inputs.
    auto change = later(400, {"set-di", "0x0F00"});
    uint16_t word = 0;
    const double cpu_before = cpu_seconds();
    EXPECT_EQ(pxb7342_di_wait(card, 0x0F00, 900, &word), PXB7342_TIMEOUT);
    const double cpu = cpu_seconds() - cpu_before;
    change.wait();
    // The wait's first look (two ports), and one look after the change.
    EXPECT_EQ(input_reads(name) - before, 4);
    // Asleep meanwhile, not spinning (the thread that ran pxbsim included).
    EXPECT_LT(cpu, 0.15) << "the wait took " << cpu << " s of CPU time in 0.9 s";
}

struct WaitCase {
    const char* label;
    uint16_t last;
    int timeout_ms;
    int expected;
    long least_ms;  // the wait lasts at least this long
};

TEST_F(CardEvents, AWaitLooksWaitsOrTimesOutAsAsked)
{
    const WaitCase cases[] = {
        {"just a look, unchanged", 0x0F00, 0, PXB7342_TIMEOUT, 0},
        {"just a look, changed", 0x0001, 0, PXB7342_OK, 0},
        {"for ever, changed already", 0x0001, -1, PXB7342_OK, 0},
        {"timed, unchanged", 0x0F00, 300, PXB7342_TIMEOUT, 300},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The switches set again meanwhile: a change, but not of the inputs.
        auto writes = later(50, {"set-di", "0x0F00"});
        uint16_t word = 0;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(pxb7342_di_wait(card, c.last, c.timeout_ms, &word), c.expected) << pxb7342_last_error();
        const long took = ms_since(start);
        EXPECT_EQ(word, 0x0F00);
        EXPECT_GE(took, c.least_ms);
        EXPECT_LT(took, c.least_ms + 5000);
        writes.wait();
    }
    uint16_t word = 0;
    EXPECT_EQ(pxb7342_di_wait(card, 0, 0, nullptr), PXB7342_BAD_ARGUMENT);
    EXPECT_EQ(pxb7342_di_wait(nullptr, 0, 0, &word), PXB7342_BAD_ARGUMENT);
    EXPECT_STREQ(pxb7342_error_text(PXB7342_TIMEOUT), "inputs unchanged within the time given");
}

TEST_F(CardEvents, ACardRemovedDuringAWaitEndsItAsLost)
{
    auto removal = later(100, {"remove", name});
    uint16_t word = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(pxb7342_di_wait(card, 0x0F00, 20'000, &word), PXB7342_CARD_LOST);
    // Woken by the removal itself (pxbsim marks the card and wakes its
    // waiters), before the wait's own look at the card a second later.
    EXPECT_LT(ms_since(start), 900);
    EXPECT_NE(std::string(pxb7342_last_error()).find("was removed while in use"), std::string::npos)
        << pxb7342_last_error();
    removal.wait();
    // Lost for good: the next wait, and the event descriptor, say so.
    EXPECT_EQ(pxb7342_di_wait(card, 0x0F00, 0, &word), PXB7342_CARD_LOST);
}

TEST_F(CardEvents, ACardUnlinkedByHandAndMadeAnewIsLostToTheWaitsAtTheirLook)
{
    const int fd = pxb7342_event_fd(card);
    ASSERT_GE(fd, 0) << pxb7342_last_error();
    // Its segment unlinked by hand, which wakes nobody, and a card made
    // anew under the name: not the handle's card.
    std::filesystem::remove("/dev/shm/pxb7342-" + std::to_string(::geteuid()) + "-" + name);
    pxbsim({"set-di", "0x1234"});
    const double cpu_before = cpu_seconds();
    pollfd events{fd, POLLIN, 0};
    // Found at the watcher's look at the card, once a second.
    ASSERT_EQ(poll(&events, 1, 20'000), 1);
    EXPECT_LT(cpu_seconds() - cpu_before, 0.15) << "spun while it waited";
    uint16_t word = 0;
    EXPECT_EQ(pxb7342_di_wait(card, 0x0F00, 1000, &word), PXB7342_CARD_LOST);
}

// A process that opened its card and then became another user (a service
// started by root) still waits on that card: the watcher finds the card's
// segment by the handle's mapping, not by a name the new user would not own.
TEST_F(CardEvents, AWaitGoesOnAfterTheProcessHasBecomeAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        pxb7342_card* own = nullptr;
        if (pxb7342_open(("sim:" + name).c_str(), PXB7342_OPEN_EXISTING, &own) != PXB7342_OK)
            ::_exit(2);
        if (!card_test::become_nobody())
            ::_exit(3);
        const int fd = pxb7342_event_fd(own);
        if (fd < 0)
            ::_exit(4);
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
        pollfd events{fd, POLLIN, 0};
        if (::poll(&events, 1, 20'000) != 1)
            ::_exit(5);
        uint16_t word = 0;
        const int error = pxb7342_di_wait(own, 0x0F00, 5000, &word);
        ::_exit(error == PXB7342_CARD_LOST ? 6 : error != PXB7342_OK ? 7 : word == 0x1234 ? 0 : 8);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    pxbsim({"set-di", "0x1234"});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: no open, 3: no user change, 4: no descriptor, 5: never readable, "
           "6: the card lost, 7: another error, 8: another word";
}

TEST_F(CardEvents, TheEventDescriptorIsReadableWhileTheInputsDifferFromTheWordRead)
{
    const int fd = pxb7342_event_fd(card);
    ASSERT_GE(fd, 0) << pxb7342_last_error();
    EXPECT_EQ(pxb7342_event_fd(card), fd) << "one descriptor per handle";
    pollfd events{fd, POLLIN, 0};
    EXPECT_EQ(poll(&events, 1, 200), 0) << "readable before any change";
    // A change of the card's outputs only: not readable.
    ASSERT_EQ(pxb7342_do_write(card, 0xFFFF), PXB7342_OK);
    pxbsim({"jumper", "1", "bi"});
    EXPECT_EQ(poll(&events, 1, 300), 0) << "readable after a change of the outputs";

    pxbsim({"set-di", "0xBEEF"});
    ASSERT_EQ(poll(&events, 1, 20'000), 1);
    EXPECT_TRUE(events.revents & POLLIN);
    EXPECT_EQ(poll(&events, 1, 0), 1) << "readable until the inputs are read";
    uint16_t word = 0;
    ASSERT_EQ(pxb7342_di_read(card, &word), PXB7342_OK);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(poll(&events, 1, 0), 0) << "still readable after the read";

    // A wait that ends on the change re-arms it as well.
    pxbsim({"set-di", "0xBEE0"});
    ASSERT_EQ(poll(&events, 1, 20'000), 1);
    ASSERT_EQ(pxb7342_di_wait(card, 0xBEEF, 0, &word), PXB7342_OK);
    EXPECT_EQ(word, 0xBEE0);
    EXPECT_EQ(poll(&events, 1, 0), 0);

    // A lost card leaves it readable, for the read that says so.
    pxbsim({"remove", name});
    EXPECT_EQ(poll(&events, 1, 20'000), 1);
}

}  // namespace
