// SPDX-License-Identifier: MIT
// A card whose segment is removed, made anew or truncated under a process
// that has it open: the process follows the card's name, or learns in one
// line that the card is gone or damaged; never a bus error.

#include "card_test_support.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using card_test::ScopedCard;
using Clock = std::chrono::steady_clock;

// Bus errors on card segments are taken over, as the host and pxbsim do.
class BusErrorsTakenOver {
public:
    // Installs a SIGBUS handler for as long as the object lives. Returning from the handler
    // repeats the faulting access, so it may return only when sim_card_claim_fault has put memory
    // in place of the segment; otherwise the access would fault forever.
    BusErrorsTakenOver()
    {
        struct sigaction action {};
        action.sa_sigaction = [](int signal, siginfo_t* info, void*) {
            // A positive si_code means that the kernel raised the signal, so si_addr is a real
            // fault address; one sent by kill has none to offer.
            if (info->si_code > 0 && sim_card_claim_fault(info->si_addr))
                return;
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        };
        // SA_SIGINFO supplies the fault address. SA_NODEFER leaves SIGBUS unblocked inside the
        // handler, so the raise for an unclaimed fault ends the process there and then.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous_);
    }
    ~BusErrorsTakenOver() { sigaction(SIGBUS, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// Runs `access` until it throws CardError (its message) or gives up after a
// while that only a broken card reaches.
std::string error_of(const std::function<void()>& access)
{
    auto give_up = Clock::now() + std::chrono::seconds(20);
    // Repeats the access because a removed segment stays mapped and readable; the card finds out
    // only when it next looks at its name.
    while (Clock::now() < give_up) {
        try {
            access();
        } catch (const sim::CardError& e) {
            return e.what();
        }
    }
    // Not empty, so that a test which got no error shows this text in its failed searches.
    return "(no error)";
}

// The ASSERTs work here because the function returns void; a failing one is recorded and leaves
// this helper only, not the test that called it.
void truncate_segment(const std::string& card, off_t size)
{
    int fd = ::shm_open(sim::segment_name(card).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// bus_errors comes first, so the handler is in place before the card is mapped and is taken away
// only after the card is gone.
class FollowedCard : public testing::Test {
protected:
    BusErrorsTakenOver bus_errors;
    ScopedCard scoped{"follow"};
    sim::Card card = sim::Card::open(scoped.name());
};

TEST_F(FollowedCard, MovesToTheSegmentMadeAnewUnderItsName)
{
    card.write(0x2CD, 0x11);
    ASSERT_TRUE(sim::Card::remove(scoped.name()));
    sim::Card fresh = sim::Card::open(scoped.name());
    // Proves that `fresh` is a new segment and not the old one opened again, while `card` still
    // has the old one mapped.
    ASSERT_TRUE(fresh.created());
    fresh.set_switches(0x1234);

    auto give_up = Clock::now() + std::chrono::seconds(20);
    // The old segment would go on giving 0x11 through its loopback, so 0x34 can come only from the
    // new one. The loop has a time limit because the move happens at a later look at the name, not
    // necessarily at the first read.
    while (card.read(0x2CF) != 0x34 && Clock::now() < give_up) {
    }
    EXPECT_EQ(card.read(0x2CE), 0x12);
    EXPECT_EQ(card.generation(), 1u);
    card.write(0x2CD, 0x22);
    // The write went in through the card that moved and is seen through the other opening, so both
    // now share one segment.
    EXPECT_EQ(fresh.state().output_word, 0x22);
}

TEST_F(FollowedCard, LearnsInOneLineThatItsCardWasRemoved)
{
    ASSERT_TRUE(sim::Card::remove(scoped.name()));
    std::string message = error_of([&] { card.read(0x2CF); });
    EXPECT_NE(message.find("simulated card \"" + scoped.name() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("was removed while in use"), std::string::npos) << message;
    EXPECT_NE(message.find("run 'pxbsim --card " + scoped.name() + " reset'"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// With size 0 every access to the mapping faults. With 4096, on a system with pages of that size,
// the first page stays readable and only what lies beyond it faults.
struct Cut {
    const char* name;
    off_t size;
};

// WithParamInterface and not TestWithParam, which would bring in a second testing::Test base
// beside the one in FollowedCard.
class TruncatedCard : public FollowedCard, public testing::WithParamInterface<Cut> {};

TEST_P(TruncatedCard, IsReportedDamagedByEveryAccess)
{
    truncate_segment(scoped.name(), GetParam().size);
    const std::function<void()> accesses[] = {
        [&] { card.read(0x2CF); },
        [&] { card.write(0x2CD, 1); },
        [&] { card.log_from(1); },
        [&] { card.state(); },
        [&] {
            card.add_fault({sim::FaultKind::absent, 0, 0});
        },
    };
    // The same card object goes through all five accesses, so it must report the damage again each
    // time and not only at the first fault.
    for (const auto& access : accesses) {
        std::string message = error_of(access);
        // segment_name begins with the slash, so it joins straight on to "/dev/shm".
        EXPECT_NE(message.find("is damaged (/dev/shm" + sim::segment_name(scoped.name()) + " has " +
                               std::to_string(GetParam().size) + " bytes"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("run 'pxbsim --card " + scoped.name() + " reset'"), std::string::npos)
            << message;
    }
}

TEST_P(TruncatedCard, FollowsTheCardThatResetMakesAnew)
{
    truncate_segment(scoped.name(), GetParam().size);
    // The reset comes before this card's next access, so that access can already find a whole
    // segment under the name. 0xA5 marks the new card, as nothing was written to the old one.
    sim::Card::reset(scoped.name()).set_switches(0x00A5);
    // At once after a bus error, else at the next look at the name.
    auto give_up = Clock::now() + std::chrono::seconds(20);
    while (card.read(0x2CF) != 0xA5 && Clock::now() < give_up) {
    }
    EXPECT_EQ(card.read(0x2CF), 0xA5);
    EXPECT_EQ(card.generation(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TruncatedCard, testing::Values(Cut{"empty", 0}, Cut{"one_page", 4096}),
                         [](const testing::TestParamInfo<Cut>& info) {
                             return std::string(info.param.name);
                         });

// A word of the segment's header overwritten in place, the file's size and
// identity unchanged.
struct Overwrite {
    const char* name;
    off_t offset;
    uint32_t word;
    const char* problem;
};

class OverwrittenCard : public FollowedCard, public testing::WithParamInterface<Overwrite> {};

// The file keeps its size, so no bus error gives the damage away; the card has to notice it by
// checking the header words again. That may take several accesses, hence error_of.
TEST_P(OverwrittenCard, IsReportedDamagedByTheNextAccesses)
{
    const Overwrite& c = GetParam();
    card.write(0x2CD, 0x11);
    int fd = ::shm_open(sim::segment_name(scoped.name()).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &c.word, sizeof c.word, c.offset), static_cast<ssize_t>(sizeof c.word));
    ::close(fd);
    std::string message = error_of([&] { card.read(0x2CF); });
    EXPECT_NE(message.find("is damaged (/dev/shm" + sim::segment_name(scoped.name()) + " " + c.problem),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("run 'pxbsim --card " + scoped.name() + " reset'"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Header, OverwrittenCard,
                         testing::Values(Overwrite{"magic", 0, 0, "is not a PXB-7342 card segment"},
                                         Overwrite{"version", 4, 1, "has layout version 1"},
                                         Overwrite{"size_word", 8, 64, "has a layout of another size"}),
                         [](const testing::TestParamInfo<Overwrite>& info) {
                             return std::string(info.param.name);
                         });

// Where this process has the card's segment mapped, from /proc/self/maps.
uintptr_t mapped_at(const std::string& card)
{
    std::ifstream maps("/proc/self/maps");
    std::string path = "/dev/shm" + sim::segment_name(card);
    // The path is the last field of a line, so the ends are compared; the text before the '-' is
    // the start address in hexadecimal. A mapping whose file was unlinked ends in " (deleted)" and
    // does not match.
    for (std::string line; std::getline(maps, line);)
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    // 0 stands for "not mapped", which the test below relies on after the claim.
    return 0;
}

// Calls the claim directly, without a signal, to show both answers: false for a stack variable and
// for null, true for an address inside the mapping.
TEST(CardClaim, TakesOverOnlyAddressesInACardSegment)
{
    ScopedCard scoped("claim");
    sim::Card card = sim::Card::open(scoped.name());
    card.write(0x2CD, 0x5A);
    int elsewhere = 0;
    EXPECT_FALSE(sim_card_claim_fault(&elsewhere));
    EXPECT_FALSE(sim_card_claim_fault(nullptr));

    uintptr_t base = mapped_at(scoped.name());
    ASSERT_NE(base, 0u);
    // An address inside the segment, not its start: a fault may come from anywhere in it, and the
    // claim must recognise the whole range.
    EXPECT_TRUE(sim_card_claim_fault(reinterpret_cast<const void*>(base + 100)));
    EXPECT_EQ(mapped_at(scoped.name()), 0u);  // fresh memory in its place
    // The card finds its segment again under its name, whole.
    EXPECT_EQ(card.state().output_word, 0x5A);
    EXPECT_EQ(card.generation(), 1u);
    EXPECT_NE(mapped_at(scoped.name()), 0u);
}

}  // namespace
