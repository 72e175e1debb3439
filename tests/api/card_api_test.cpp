// SPDX-License-Identifier: MIT
// The card API of pxb7342/card.h, through the shared library as a program of
// one's own links it. What reached the card is read back with pxbsim, which
// knows nothing of the API.
#include "pxb7342/card.h"

#include "card_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using card_test::run_program;
using card_test::ScopedCard;
using nlohmann::json;

// Runs pxbsim on the card and parses its JSON output. A non-zero exit status is recorded as a
// failure with pxbsim's error text but doesn't stop here. If the output isn't JSON, json::parse
// throws and the running test ends.
json pxbsim_json(const std::string& card, const std::string& what)
{
    card_test::ProgramRun run = run_program({PXBSIM, "--card", card, what, "--json"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return json::parse(run.out);
}

// "W 0x2C4 0x0A", as the bus log holds it.
std::vector<std::string> log_of(const std::string& card)
{
    // One line per log entry, in the log's order, which the tests below rely on when they compare
    // sequences. The port is padded to three hex digits and the value to two, so port 0x2C4 with
    // value 10 becomes 0x2C4 0x0A and compares equal to the literals in the tests.
    std::vector<std::string> lines;
    for (const json& entry : pxbsim_json(card, "log")) {
        char text[32];
        std::snprintf(text, sizeof text, "%s 0x%03X 0x%02X", entry["dir"].get<std::string>().c_str(),
                      entry["port"].get<unsigned>(), entry["value"].get<unsigned>());
        lines.emplace_back(text);
    }
    return lines;
}

// Holds a handle for the length of a scope, so that a test left early by an ASSERT still closes
// it. The constructor doesn't judge the result: a test checks error itself, since some expect the
// open to fail. Not copyable, because two copies would close the same handle.
struct Opened {
    explicit Opened(const std::string& name, unsigned flags = 0)
    {
        error = pxb7342_open(name.c_str(), flags, &card);
    }
    // Also runs after a failed open, with the null handle such an open leaves.
    ~Opened() { pxb7342_close(card); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    pxb7342_card* card = nullptr;
    int error = -1;
};

class CardApi : public testing::Test {
protected:
    // The order of these three matters: members are initialised as declared, and name is taken
    // from scoped, then sim from name. ScopedCard supplies a name but no card yet; the first open
    // or pxbsim command that needs the card makes it.
    ScopedCard scoped{"api"};
    std::string name = scoped.name();
    std::string sim = "sim:" + name;
};

struct CallCase {
    const char* label;
    std::function<int(pxb7342_card*)> call;
    // The port accesses expected, in order, in the form log_of gives.
    std::vector<std::string> accesses;
};

TEST_F(CardApi, EachCallMakesExactlyItsPortAccesses)
{
    // The order of the cases matters: the two input cases read back what the two output port cases
    // wrote (0x12 to port 0, 0x34 to port 1). A D/A channel has two ports from 0x2C0 + 2 *
    // channel, high nibble first: channel 2 with 0xABC writes 0x0A to 0x2C4, then 0xBC to 0x2C5.
    // Digital words go low byte first, and the low byte has the higher address. Input bit 9 lies
    // in the high byte, so that case reads 0x2CE alone.
    const CallCase cases[] = {
        {"da 2 0xABC",
         [](pxb7342_card* c) { return pxb7342_da_write(c, 2, 0xABC); },
         {"W 0x2C4 0x0A", "W 0x2C5 0xBC"}},
        {"da 5 4095",
         [](pxb7342_card* c) { return pxb7342_da_write(c, 5, 4095); },
         {"W 0x2CA 0x0F", "W 0x2CB 0xFF"}},
        {"do 0xA55A",
         [](pxb7342_card* c) { return pxb7342_do_write(c, 0xA55A); },
         {"W 0x2CD 0x5A", "W 0x2CC 0xA5"}},
        {"do port 0", [](pxb7342_card* c) { return pxb7342_do_write_port(c, 0, 0x12); }, {"W 0x2CD 0x12"}},
        {"do port 1", [](pxb7342_card* c) { return pxb7342_do_write_port(c, 1, 0x34); }, {"W 0x2CC 0x34"}},
        {"di",
         [](pxb7342_card* c) {
             uint16_t w;
             return pxb7342_di_read(c, &w);
         },
         {"R 0x2CF 0x12", "R 0x2CE 0x34"}},
        {"di bit 9",
         [](pxb7342_card* c) {
             int v;
             return pxb7342_di_read_bit(c, 9, &v);
         },
         {"R 0x2CE 0x34"}},
    };
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK) << pxb7342_last_error();
    for (const CallCase& c : cases) {
        // The log grows from case to case, so its length before the call marks where this call's
        // accesses begin.
        std::size_t before = log_of(name).size();
        EXPECT_EQ(c.call(opened.card), PXB7342_OK) << c.label << ": " << pxb7342_last_error();
        std::vector<std::string> log = log_of(name);
        // The min keeps the start inside the vector should the log have become shorter; the
        // comparison then fails on an empty list instead of reading past the end.
        std::vector<std::string> made(log.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.size())),
                                      log.end());
        EXPECT_EQ(made, c.accesses) << c.label;
    }
}

TEST_F(CardApi, ReadsGiveTheInputWordInItsByteOrder)
{
    // 0xA55A tells the two byte orders apart: with its bytes swapped it would read 0x5AA5. The
    // input is set from outside the API, so a mistake made alike in the API's writing and reading
    // can't cancel out.
    ASSERT_EQ(run_program({PXBSIM, "--card", name, "set-di", "0xA55A"}).exit_status, 0);
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK) << pxb7342_last_error();
    uint16_t word = 0;
    ASSERT_EQ(pxb7342_di_read(opened.card, &word), PXB7342_OK);
    EXPECT_EQ(word, 0xA55A);
    EXPECT_EQ(pxb7342_di_value(opened.card), 0xA55A);
    for (int bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(pxb7342_di_bit_value(opened.card, bit), (0xA55A >> bit) & 1) << "bit " << bit;
        // Neither 0 nor 1, so a call that reports success without storing a bit is noticed.
        int value = -1;
        ASSERT_EQ(pxb7342_di_read_bit(opened.card, bit, &value), PXB7342_OK);
        EXPECT_EQ(value, (0xA55A >> bit) & 1) << "bit " << bit;
    }
    // The opposite direction: written through the API, read back by pxbsim.
    ASSERT_EQ(pxb7342_do_write(opened.card, 0x1234), PXB7342_OK);
    ASSERT_EQ(pxb7342_da_write(opened.card, 3, 0x9AB), PXB7342_OK);
    json state = pxbsim_json(name, "show");
    EXPECT_EQ(state["do"], 0x1234);
    EXPECT_EQ(state["da"][3], 0x9AB);
}

// A call to be refused, with its error code and its whole message. The case for
// pxb7342_di_bit_value negates the result, because that function returns the value itself and
// reports an error as the negative code.
struct RangeCase {
    const char* label;
    std::function<int(pxb7342_card*)> call;
    int error;
    const char* message;
};

TEST_F(CardApi, RangesAreRefusedBeforeAnyPortIsTouched)
{
    const RangeCase cases[] = {
        {"da channel 6", [](pxb7342_card* c) { return pxb7342_da_write(c, 6, 0); }, PXB7342_BAD_DA_CHANNEL,
         "D/A channel 6 is out of range: 0-5"},
        {"da channel -1", [](pxb7342_card* c) { return pxb7342_da_write(c, -1, 0); }, PXB7342_BAD_DA_CHANNEL,
         "D/A channel -1 is out of range: 0-5"},
        {"da code 4096", [](pxb7342_card* c) { return pxb7342_da_write(c, 0, 4096); }, PXB7342_BAD_VALUE,
         "D/A code 4096 is out of range: 0-4095"},
        {"da code -1", [](pxb7342_card* c) { return pxb7342_da_write(c, 0, -1); }, PXB7342_BAD_VALUE,
         "D/A code -1 is out of range: 0-4095"},
        {"do 0x10000", [](pxb7342_card* c) { return pxb7342_do_write(c, 0x10000); }, PXB7342_BAD_VALUE,
         "output word 65536 is out of range: 0-0xFFFF"},
        {"do port 2", [](pxb7342_card* c) { return pxb7342_do_write_port(c, 2, 0); }, PXB7342_BAD_PORT,
         "output port 2 is out of range: 0-1"},
        {"do byte 256", [](pxb7342_card* c) { return pxb7342_do_write_port(c, 0, 256); }, PXB7342_BAD_VALUE,
         "output byte 256 is out of range: 0-0xFF"},
        {"di bit 16",
         [](pxb7342_card* c) {
             int v;
             return pxb7342_di_read_bit(c, 16, &v);
         },
         PXB7342_BAD_DI_BIT, "input bit 16 is out of range: 0-15"},
        {"di bit value 16", [](pxb7342_card* c) { return -pxb7342_di_bit_value(c, 16); }, PXB7342_BAD_DI_BIT,
         "input bit 16 is out of range: 0-15"},
        {"di NULL", [](pxb7342_card* c) { return pxb7342_di_read(c, nullptr); }, PXB7342_BAD_ARGUMENT,
         "no place for the input word (NULL)"},
        {"no handle", [](pxb7342_card*) { return pxb7342_do_write(nullptr, 0); }, PXB7342_BAD_ARGUMENT,
         "no card handle (NULL)"},
    };
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK) << pxb7342_last_error();
    for (const RangeCase& c : cases) {
        EXPECT_EQ(c.call(opened.card), c.error) << c.label;
        // Has to follow the call directly, before another library call can replace the last error.
        EXPECT_STREQ(pxb7342_last_error(), c.message) << c.label;
    }
    // Checked once after all the cases: a single access by any of them would show. It also means
    // that opening the card logs no access.
    EXPECT_EQ(log_of(name), std::vector<std::string>{}) << "a refused call touched a port";
}

// Counts this process's open descriptors. The iterator holds a descriptor on the directory while
// it counts, so the figure includes that one too; this cancels out, as the tests only compare two
// counts.
std::size_t open_fds()
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The process's mappings. Under AddressSanitizer its allocator maps more as
// its quarantine of freed memory fills, so there only the card segments
// (files under /dev/shm) are counted.
std::size_t mappings()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
#ifdef PXB_SANITIZE_ADDRESS
        if (line.find(" /dev/shm/") == std::string::npos)
            continue;
#endif
        ++count;
    }
    return count;
}

// The name and the message are functions of the card's name because each case gets a card of its
// own, named only when the loop reaches it. setup runs before the open and can put a file in the
// card's place.
struct OpenFailure {
    const char* label;
    std::function<void(const std::string& card)> setup;
    std::function<std::string(const std::string& card)> name;
    unsigned flags;
    int error;
    std::function<std::string(const std::string& card)> message;
};

TEST_F(CardApi, AFailedOpenSaysWhyAndLeavesNothingBehind)
{
    // A simulated card is a file in shared memory, named after the effective user and the card:
    // for user 1000 and card x it is /dev/shm/pxb7342-1000-x.
    const std::string shm = "/dev/shm/pxb7342-" + std::to_string(::geteuid()) + "-";
    const OpenFailure cases[] = {
        {"no card by that name", [](const std::string&) {}, [](const std::string&) { return "bench"; }, 0,
         PXB7342_BAD_CARD_NAME,
         [](const std::string&) {
             return "card \"bench\" names no card: use sim, sim:NAME, hw, hw:ADDR, dev or dev:N";
         }},
        {"a bad simulated card name", [](const std::string&) {}, [](const std::string&) { return "sim:a b"; },
         0, PXB7342_BAD_CARD_NAME,
         [](const std::string&) {
             return "card \"sim:a b\" has an invalid card name: it holds \" \" (use 1-48 letters, digits, "
                    "'.', '_' or '-', not starting with '.' or '-')";
         }},
        {"a bad base", [](const std::string&) {}, [](const std::string&) { return "hw:0x2C8"; }, 0,
         PXB7342_BAD_CARD_NAME,
         [](const std::string&) {
             // 0x2C8 lies between the two limits but isn't a multiple of 0x10 (0x2C0 + 8), so it
             // is the step that refuses it.
             return "card \"hw:0x2C8\" has an invalid base address: SW1 sets a multiple of 0x10 from 0x200 "
                    "to 0x3F0";
         }},
        {"a card that does not exist, asked not to make one", [](const std::string&) {},
         [](const std::string& card) { return "sim:" + card; }, PXB7342_OPEN_EXISTING, PXB7342_NO_SUCH_CARD,
         [](const std::string& card) {
             return "no simulated card \"" + card + "\" (pxbsim list shows them)";
         }},
        {"a damaged card", [&](const std::string& card) { std::ofstream(shm + card) << "not a card"; },
         [](const std::string& card) { return "sim:" + card; }, 0, PXB7342_CARD_UNUSABLE,
         [&](const std::string& card) {
             // Stops after the path on purpose: the real message goes on, and the check below
             // compares only the beginning.
             return "simulated card \"" + card + "\" is damaged (" + shm + card;
         }},
        {"unknown flags", [](const std::string&) {}, [](const std::string& card) { return "sim:" + card; },
         0x80, PXB7342_BAD_ARGUMENT,
         [](const std::string&) { return "unknown flags given to pxb7342_open"; }},
    };
    for (const OpenFailure& c : cases) {
        ScopedCard card("api-fail");
        c.setup(card.name());
        // True for the damaged card, whose setup wrote a file. The last check of the loop thus
        // covers both directions: a failed open neither makes a card nor removes the file it
        // found.
        const bool existed = std::filesystem::exists(shm + card.name());
        // Once first, for whatever the allocator maps for good at its first use.
        pxb7342_card* first = nullptr;
        pxb7342_open(c.name(card.name()).c_str(), c.flags, &first);
        pxb7342_close(first);
        const std::size_t fds = open_fds();
        const std::size_t maps = mappings();
        // A value that is not null, so the check below proves that a failing open clears the
        // handle. It must never reach pxb7342_close.
        pxb7342_card* handle = reinterpret_cast<pxb7342_card*>(1);
        EXPECT_EQ(pxb7342_open(c.name(card.name()).c_str(), c.flags, &handle), c.error) << c.label;
        EXPECT_EQ(handle, nullptr) << c.label;
        // rfind with position 0 can match only at the start, so this asks whether the error begins
        // with the expected text.
        EXPECT_EQ(std::string(pxb7342_last_error()).rfind(c.message(card.name()), 0), 0u)
            << c.label << ": " << pxb7342_last_error();
        EXPECT_EQ(open_fds(), fds) << c.label;
        EXPECT_EQ(mappings(), maps) << c.label;
        EXPECT_EQ(std::filesystem::exists(shm + card.name()), existed) << c.label;
    }
}

TEST_F(CardApi, APowerCycleGivesThePowerOnStateOnTheSameCard)
{
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK);
    const auto file = "/dev/shm/pxb7342-" + std::to_string(::geteuid()) + "-" + name;
    // The inode is kept from before the power cycle. A card deleted and made again under the same
    // name would be another file, while handles already open would still map the old one.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // The outputs, a D/A channel, a fault and the input are all moved away from their power-on
    // state first, so that the checks below can't pass on a card nothing was done to.
    ASSERT_EQ(pxb7342_do_write(opened.card, 0xFFFF), PXB7342_OK);
    ASSERT_EQ(pxb7342_da_write(opened.card, 1, 4095), PXB7342_OK);
    ASSERT_EQ(run_program({PXBSIM, "--card", name, "fault", "add", "di-stuck", "3", "1"}).exit_status, 0);
    ASSERT_EQ(run_program({PXBSIM, "--card", name, "set-di", "0x00FF"}).exit_status, 0);
    ASSERT_EQ(pxb7342_power_cycle(opened.card), PXB7342_OK) << pxb7342_last_error();
    json state = pxbsim_json(name, "show");
    EXPECT_EQ(state["do"], 0);
    EXPECT_EQ(state["da"], json::array({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state["wiring"], "loopback");
    EXPECT_EQ(state["faults"], json::array());
    // The two writes above put accesses in the log, so an empty log shows that the power cycle
    // clears it.
    EXPECT_EQ(log_of(name), std::vector<std::string>{});
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "made anew, not power-cycled";
}

// The environment belongs to the whole process, so the variable is removed at the end. The checks
// are EXPECTs for that reason: an ASSERT would leave the test early with the variable still set
// for the tests after it.
TEST_F(CardApi, TheNameOfPxb7342CardIsTakenForNull)
{
    ::setenv("PXB7342_CARD", sim.c_str(), 1);
    pxb7342_card* opened = nullptr;
    EXPECT_EQ(pxb7342_open(nullptr, 0, &opened), PXB7342_OK) << pxb7342_last_error();
    EXPECT_STREQ(pxb7342_card_name(opened), sim.c_str());
    pxb7342_close(opened);
    ::setenv("PXB7342_CARD", "nothing", 1);
    pxb7342_card* other = nullptr;
    // With a null name the message names the variable, not a card, so that the user learns where
    // the bad name came from.
    EXPECT_EQ(pxb7342_open(nullptr, 0, &other), PXB7342_BAD_CARD_NAME);
    EXPECT_STREQ(pxb7342_last_error(),
                 "PXB7342_CARD=\"nothing\" names no card: use sim, sim:NAME, hw, hw:ADDR, dev or dev:N");
    ::unsetenv("PXB7342_CARD");
}

TEST_F(CardApi, AnOpenSaysWhetherItMadeTheCard)
{
    Opened first(sim);
    ASSERT_EQ(first.error, PXB7342_OK) << pxb7342_last_error();
    EXPECT_EQ(pxb7342_created(first.card), 1);
    // Opened while the first handle is still open. Whether the card was made is a property of the
    // handle: the second one finds the card there and says 0.
    Opened second(sim, PXB7342_OPEN_EXISTING);
    ASSERT_EQ(second.error, PXB7342_OK) << pxb7342_last_error();
    EXPECT_EQ(pxb7342_created(second.card), 0);
}

TEST_F(CardApi, TenThousandOpensAndClosesLeaveNoDescriptorOrMemory)
{
    Opened keep(sim);  // the card exists; each cycle maps it anew
    ASSERT_EQ(keep.error, PXB7342_OK);
    // Resident memory in KB from the VmRSS line: substr(6) cuts off the label, stol skips the
    // blanks and stops at the unit. Gives 0 if there is no such line.
    auto resident_kb = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:"))
                return std::stol(line.substr(6));
        return 0L;
    };
    // One open, write and close. The write makes the cycle use its mapping, as resident memory
    // counts only pages that were touched. An ASSERT that fails in here leaves the lambda, not the
    // test.
    auto cycle = [&] {
        pxb7342_card* card = nullptr;
        ASSERT_EQ(pxb7342_open(sim.c_str(), 0, &card), PXB7342_OK) << pxb7342_last_error();
        ASSERT_EQ(pxb7342_do_write(card, 1), PXB7342_OK);
        pxb7342_close(card);
    };
    for (int n = 0; n < 100; ++n)
        cycle();  // whatever the allocator keeps for good
    // Taken after the warm-up, so that what the first cycles allocate for good doesn't count as
    // growth. Descriptors and mappings must then match exactly, while resident memory may vary by
    // less than 512 KB, about half of what the smaller leak described below would add.
    const std::size_t fds = open_fds();
    const std::size_t maps = mappings();
    const long rss = resident_kb();
    for (int n = 0; n < 10'000; ++n)
        cycle();
    EXPECT_EQ(open_fds(), fds);
    EXPECT_EQ(mappings(), maps);
#ifdef PXB_SANITIZE_ADDRESS
    // AddressSanitizer keeps freed memory in quarantine; its leak check at
    // the end finds a handle never freed instead.
    (void)rss;
#else
    // A leak of one segment mapping (some 33 KB) or one handle (some 100
    // bytes) per cycle would be 330 MB or 1 MB.
    EXPECT_LT(resident_kb() - rss, 512) << "KB grown";
#endif
}

TEST(CardApiThreads, TwoThreadsOnTwoCards)
{
    ScopedCard a("api-thread-a");
    ScopedCard b("api-thread-b");
    // Writes a counter to the outputs and expects it back at the inputs, which a new card has
    // looped to them. Each thread has its own card, mask and failure counter, so a word from the
    // other card shows as a mismatch and the counters need no lock. A failed open counts once and
    // ends the thread's work.
    auto drive = [](const std::string& card, uint16_t mask, int* failures) {
        pxb7342_card* handle = nullptr;
        if (pxb7342_open(("sim:" + card).c_str(), 0, &handle) != PXB7342_OK) {
            ++*failures;
            return;
        }
        for (long n = 0; n < 2000; ++n) {
            uint16_t word = 0;
            if (pxb7342_do_write(handle, n & mask) != PXB7342_OK ||
                pxb7342_di_read(handle, &word) != PXB7342_OK || word != (n & mask))
                ++*failures;
        }
        pxb7342_da_write(handle, 0, mask & 0xFFF);
        pxb7342_close(handle);
    };
    int failures_a = 0, failures_b = 0;
    std::thread ta(drive, a.name(), 0x0FFF, &failures_a);
    std::thread tb(drive, b.name(), 0xF0F0, &failures_b);
    ta.join();
    tb.join();
    EXPECT_EQ(failures_a, 0);
    EXPECT_EQ(failures_b, 0);
    // The last n is 1999, or 0x7CF: the mask 0x0FFF leaves it whole, and 0xF0F0 leaves 0x0C0. The
    // D/A code of the second card is 0xF0F0 & 0xFFF, or 0x0F0.
    EXPECT_EQ(pxbsim_json(a.name(), "show")["do"], 1999 & 0x0FFF);
    EXPECT_EQ(pxbsim_json(b.name(), "show")["do"], 1999 & 0xF0F0);
    EXPECT_EQ(pxbsim_json(b.name(), "show")["da"][0], 0x0F0);
}

TEST_F(CardApi, PrivilegesAreGivenUpOnlyInAProcessOfOneThread)
{
    // The second thread does nothing but wait, so that the process certainly has two threads
    // during the open. No ASSERT may stand before the join: leaving the scope with the thread
    // still joinable would end the whole program.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&] { return finished; });
    });
    Opened refused(sim, PXB7342_OPEN_DROP_PRIVILEGES);
    // Copied at once, because the checks come only after the other thread has been released and
    // joined.
    const std::string message = pxb7342_last_error();
    {
        // The flag is set under the lock the waiter holds when it tests the flag, so the wake-up
        // can't fall between its test and its sleep.
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
    }
    done.notify_one();
    other.join();
    EXPECT_EQ(refused.error, PXB7342_PRIVILEGE_ERROR);
    EXPECT_EQ(message.rfind("card \"" + sim +
                                "\": privileges can be given up only while the process has one thread",
                            0),
              0u)
        << message;
    // The refusal has to come before the card is made, or a failed open would leave a file behind.
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/pxb7342-" + std::to_string(::geteuid()) + "-" + name))
        << "the refused open made the card";
}

TEST_F(CardApi, OneHandleSharedByTwoThreadsKeepsEachCallWhole)
{
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK);
    // Each code has its own value in both bytes: on channel 1, 0x111 is 0x01 to 0x2C2 and 0x11 to
    // 0x2C3, while 0x222 is 0x02 and 0x22. A mixed pair can therefore be told from a whole one.
    auto write_codes = [&](long code) {
        for (int n = 0; n < 1000; ++n)
            pxb7342_da_write(opened.card, 1, code);
    };
    std::thread ta(write_codes, 0x111);
    std::thread tb(write_codes, 0x222);
    ta.join();
    tb.join();
    std::vector<std::string> log = log_of(name);
    ASSERT_EQ(log.size() % 2, 0u);
    // Walks the log in pairs of accesses. If one thread's write got between the two of the other,
    // a pair would hold 0x2C2 twice or bytes of both codes. The bound is written as n + 1 < size
    // because size - 1 would wrap round on an empty log.
    for (std::size_t n = 0; n + 1 < log.size(); n += 2) {
        const bool pair = (log[n] == "W 0x2C2 0x01" && log[n + 1] == "W 0x2C3 0x11") ||
                          (log[n] == "W 0x2C2 0x02" && log[n + 1] == "W 0x2C3 0x22");
        ASSERT_TRUE(pair) << "accesses " << n << " and " << n + 1 << ": " << log[n] << ", " << log[n + 1];
    }
}

TEST_F(CardApi, ACardRemovedUnderTheHandleIsAnErrorNotAnEnd)
{
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK);
    // Removing the file doesn't take away the pages the handle has mapped, so writes can go on
    // succeeding for a while; hence the loop below.
    ASSERT_EQ(run_program({PXBSIM, "remove", name}).exit_status, 0);
    int error = PXB7342_OK;
    // The card counts as removed once its name has named nothing for a moment.
    for (int n = 0; n < 100 && error == PXB7342_OK; ++n) {
        // Tries up to 100 times with 10 ms between, about a second in all, and stops at the first
        // error of any kind. The check after the loop then insists on the right one.
        error = pxb7342_do_write(opened.card, 0x5555);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error, PXB7342_CARD_LOST);
    EXPECT_NE(std::string(pxb7342_last_error()).find("was removed while in use"), std::string::npos)
        << pxb7342_last_error();
}

TEST_F(CardApi, ACardCutShortUnderTheHandleIsAnErrorNotABusError)
{
    Opened opened(sim);
    ASSERT_EQ(opened.error, PXB7342_OK);
    // The mapping stays but has no file behind it any more: touching it raises SIGBUS, which by
    // default ends the process. The library has to turn that into an error at the very first call,
    // so there is no retry here.
    std::filesystem::resize_file("/dev/shm/pxb7342-" + std::to_string(::geteuid()) + "-" + name, 0);
    EXPECT_EQ(pxb7342_do_write(opened.card, 0x5555), PXB7342_CARD_LOST);
    EXPECT_NE(std::string(pxb7342_last_error()).find("is damaged"), std::string::npos)
        << pxb7342_last_error();
}

// The real card's ports refused: an error, the process going on. Run as
// nobody where the test runs as root (a kernel that allows ports would
// grant them to root).
TEST(CardApiRealCard, RefusedPortsAreAnErrorWithTheKitsWords)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The open runs in a child process, since giving up root can't be undone and an open that
    // crashes must not take the test program with it. The child reports through the pipe and
    // leaves with _exit, so that it runs none of the exit handlers it shares with the parent.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Groups first, then the group ID, the user ID last: once the user is no longer root, the
        // other two could not be changed. Exit status 3 tells the parent that this failed, 4 that
        // the report was not written whole.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        pxb7342_card* card = nullptr;
        int error = pxb7342_open("hw:0x300", 0, &card);
        std::string line = std::to_string(error) + " " + pxb7342_last_error();
        ssize_t written = ::write(pipe_fds[1], line.data(), line.size());
        ::_exit(written == static_cast<ssize_t>(line.size()) ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    std::string line;
    char buffer[512];
    // Reads to the end of the pipe before waiting for the child. The end comes only because the
    // parent has closed its own writing end above.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, which is the crash this test is to rule out.
    ASSERT_TRUE(WIFEXITED(status)) << "the open ended the process";
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot become nobody here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The text after ioperm is the system's reason and may differ, so only the beginning is
    // compared: the error number, a space and the message up to there. Base 0x300 covers sixteen
    // ports, up to 0x30F.
    EXPECT_EQ(line.rfind(std::to_string(PXB7342_NO_PERMISSION) +
                             " card \"hw:0x300\": no access to the I/O ports 0x300-0x30F (ioperm: ",
                         0),
              0u)
        << line;
}

}  // namespace
