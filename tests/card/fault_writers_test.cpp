// SPDX-License-Identifier: MIT
// pxbsim fault while another process is in the middle of a change of the
// same card's faults: a writer that lives (stopped, say) is waited for and
// never raced, so no command says done for a fault that is not in force; one
// that has ended (killed mid-change) is taken over.
#include "card_segment.h"
#include "card_test_support.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using card_test::ProgramRun;
using card_test::run_program;
using card_test::ScopedCard;

// The card's segment, mapped as every process of the kit maps it.
class MappedSegment {
public:
    explicit MappedSegment(const std::string& card)
    {
        sim::Card::open(card);
        const int fd = ::shm_open(sim::segment_name(card).c_str(), O_RDWR, 0);
        if (fd >= 0) {
            void* at = ::mmap(nullptr, sizeof(sim::Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ::close(fd);
            if (at != MAP_FAILED)
                segment_ = static_cast<sim::Segment*>(at);
        }
    }
    ~MappedSegment()
    {
        if (segment_)
            ::munmap(segment_, sizeof(sim::Segment));
    }
    sim::Segment* operator->() const { return segment_; }
    explicit operator bool() const { return segment_ != nullptr; }

private:
    sim::Segment* segment_ = nullptr;
};

// A process that has ended: reaped (its pid names nobody) or not (a zombie).
pid_t ended_process(bool reaped)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (reaped)
        ::waitpid(child, nullptr, 0);
    else
        while (::waitid(P_PID, static_cast<id_t>(child), nullptr, WEXITED | WNOWAIT) != 0) {
        }
    return child;
}

std::string faults_in_force(const std::string& card)
{
    return run_program({PXBSIM, "--card", card, "fault", "list"}).out;
}

TEST(FaultWriters, AWriterThatLivesIsNeverRacedAndTheCommandSaysSo)
{
    ScopedCard card("writer-alive");
    MappedSegment segment(card.name());
    ASSERT_TRUE(segment);
    // This process is in the middle of a change, from an empty list.
    const uint32_t held = segment->fault_seq.load() + 1;
    segment->fault_writer.store(static_cast<int32_t>(::getpid()));
    segment->fault_seq.store(held);

    ProgramRun added = run_program({PXBSIM, "--card", card.name(), "fault", "add", "absent"});
    // The change goes on and ends as it began: its list has no fault.
    segment->fault_count.store(0);
    segment->fault_seq.store(held + 1);
    segment->fault_writer.store(0);

    EXPECT_EQ(added.exit_status, 2) << added.err;
    EXPECT_NE(added.err.find("being changed by process " + std::to_string(::getpid())), std::string::npos)
        << added.err;
    EXPECT_EQ(faults_in_force(card.name()), "") << "the command that failed changed the faults";
    ProgramRun again = run_program({PXBSIM, "--card", card.name(), "fault", "add", "absent"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_NE(faults_in_force(card.name()).find("absent"), std::string::npos);
}

TEST(FaultWriters, AWriterThatEndedInTheMiddleIsTakenOver)
{
    for (bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "reaped" : "a zombie");
        ScopedCard card("writer-ended");
        MappedSegment segment(card.name());
        ASSERT_TRUE(segment);
        const pid_t writer = ended_process(reaped);
        segment->fault_writer.store(static_cast<int32_t>(writer));
        segment->fault_seq.store(segment->fault_seq.load() + 1);

        ProgramRun added = run_program({PXBSIM, "--card", card.name(), "fault", "add", "da-dead", "2"});
        if (!reaped)
            ::waitpid(writer, nullptr, 0);
        EXPECT_EQ(added.exit_status, 0) << added.err;
        EXPECT_NE(faults_in_force(card.name()).find("da-dead 2"), std::string::npos);
        EXPECT_EQ(segment->fault_seq.load() % 2, 0u);
        EXPECT_EQ(segment->fault_writer.load(), 0);
    }
}

TEST(FaultWriters, ResetRepairsACardWhoseWriterNeverFinishes)
{
    ScopedCard card("writer-stuck");
    sim::Card::open(card.name()).add_fault({sim::FaultKind::absent, 0, 0});
    MappedSegment segment(card.name());
    ASSERT_TRUE(segment);
    // A word that names a process that lives (this one) and never finishes.
    segment->fault_writer.store(static_cast<int32_t>(::getpid()));
    segment->fault_seq.store(segment->fault_seq.load() + 1);

    ProgramRun reset = run_program({PXBSIM, "--card", card.name(), "reset"});
    EXPECT_EQ(reset.exit_status, 0) << reset.err;
    EXPECT_EQ(faults_in_force(card.name()), "");
    EXPECT_EQ(segment->fault_seq.load() % 2, 0u);
    EXPECT_EQ(segment->fault_writer.load(), 0);
}

}  // namespace
