// SPDX-License-Identifier: MIT
// A simulated card (sim/card) behind the card layer.
#include "card_backend.h"
#include "simulated_side.h"

#include "pxb7342/card.h"

#include "card_claim.h"
#include "card_wait.h"
#include "sim_card.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace card_layer {

namespace {

class SimBackend final : public CardBackend, public SimulatedSide {
public:
    SimBackend(const CardSelection& selection, sim::Card card, bool waits_follow_reads)
        : CardBackend(selection), card_(std::move(card)), waits_follow_reads_(waits_follow_reads)
    {
        // Lost once, lost for good: nothing the caller does after the loss
        // is reported done, on another card made under the name meanwhile
        // either.
        card_.stay_with_this_card();
        created_ = card_.created();
        privileges_ = privileges_held(false);
        seen_ = card_.marks();
    }

    uint8_t read(uint16_t port) override
    {
        try {
            if (waits_follow_reads_)
                seen_ = card_.marks();
            return card_.read(port);
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    void write(uint16_t port, uint8_t value) override
    {
        try {
            card_.write(port, value);
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    bool lost() const override { return lost_; }

    uint64_t peek_mark() override
    {
        try {
            return card_.marks().changes;
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    uint64_t change_mark() override
    {
        try {
            // Through the card's own mapping, which follows its name: a
            // removed card is seen here.
            const uint32_t changes = card_.marks().changes;
            // A card made anew under its name is slept on anew: the old
            // segment's count is no longer the card's.
            if (!sleeper_ || sleeper_generation_ != card_.generation()) {
                sleeper_.reset();
                sleeper_.emplace(card_);
                sleeper_generation_ = card_.generation();
            }
            return changes;
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    void sleep_for_change(uint64_t mark, WakeSignal& wake, uint32_t wake_seen,
                          std::chrono::nanoseconds longest) override
    {
        if (!sleeper_) {
            CardBackend::sleep_for_change(mark, wake, wake_seen, longest);
            return;
        }
        sleeper_->sleep(static_cast<uint32_t>(mark), wake.count, wake_seen, longest);
    }

    bool inputs_tell_changes() const override { return true; }

    // The host's waits: a change since the program last read the card ends
    // them, so that no change the program has not seen waits out the
    // timeout.
    int begin_wait() override
    {
        if (!make_watch())
            return -1;
        return watch_->arm(seen_) ? watch_->fd() : CHANGED_ALREADY;
    }

    void end_wait() override
    {
        if (!watch_)
            return;
        watch_->disarm();
        // A program that does not read the card is not woken again by the
        // same change.
        seen_ = watch_->marks();
    }

    FaultClaim fault_claim() const override { return sim_card_claim_fault; }

    std::optional<std::string> why_not_answering() override
    {
        sim::CardState state;
        try {
            state = card_.state();
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
        const bool absent = std::any_of(state.faults.begin(), state.faults.end(),
                                        [](const sim::Fault& f) { return f.kind == sim::FaultKind::absent; });
        char why[64] = "";
        if (absent)
            std::snprintf(why, sizeof why, "the simulated card has the fault \"absent\"");
        else if (state.base != base_)
            std::snprintf(why, sizeof why, "the simulated card's SW1 is set to 0x%03X", state.base);
        return std::string(why);
    }

    std::optional<std::array<uint8_t, 6>> da_jumpers() override
    {
        try {
            const sim::CardState state = card_.state();
            std::array<uint8_t, 6> jumpers{};
            for (std::size_t n = 0; n < jumpers.size(); ++n)
                jumpers[n] = state.da_ranges[n];
            return jumpers;
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    void power_cycle() override
    {
        try {
            card_.power_cycle();
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    SimulatedSide* simulated_side() override { return this; }

    sim::CardState state() override
    {
        try {
            return card_.state();
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    std::size_t add_fault(const sim::Fault& fault) override
    {
        try {
            return card_.add_fault(fault);
        } catch (const sim::CardError& e) {
            // A card that still answers refused the fault (it holds as
            // many as it can).
            try {
                card_.marks();
            } catch (const sim::CardError&) {
                throw lose(e);
            }
            throw CardFailure(PXB7342_BAD_ARGUMENT, e.what());
        }
    }

    bool clear_fault(std::size_t number) override
    {
        try {
            return card_.clear_fault(number);
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    void clear_faults() override
    {
        try {
            card_.clear_faults();
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    void set_da_range(int channel, card_facts::DaRange range) override
    {
        try {
            card_.set_da_range(channel, range);
        } catch (const sim::CardError& e) {
            throw lose(e);
        }
    }

    int watch_changes() override
    {
        if (!make_watch())
            return -1;
        watch_->disarm();
        // Armed against the marks of now, read after the disarm: a change
        // after this call makes the descriptor readable.
        while (!watch_->arm(watch_->marks())) {
        }
        return watch_->fd();
    }

private:
    // The watch of the card's changes, made at the first wait; false when
    // none can be made.
    bool make_watch()
    {
        if (watch_broken_)
            return false;
        try {
            if (!watch_)
                watch_ = std::make_unique<sim::ChangeWatch>(card_, sim::ChangeWatch::Events::changes);
        } catch (const sim::CardError&) {
            watch_broken_ = true;
            return false;
        }
        return true;
    }

    CardFailure lose(const sim::CardError& e)
    {
        lost_ = true;
        return CardFailure(PXB7342_CARD_LOST, e.what());
    }

    sim::Card card_;
    const bool waits_follow_reads_;  // OpenOptions::waits_follow_reads
    bool lost_ = false;
    sim::CardMarks seen_;  // where the card stood when the program last read it
    std::optional<sim::ChangeSleeper> sleeper_;
    uint64_t sleeper_generation_ = 0;
    std::unique_ptr<sim::ChangeWatch> watch_;
    bool watch_broken_ = false;  // no watch could be made: looked at instead
};

}  // namespace

std::unique_ptr<CardBackend> open_sim_card(const CardSelection& selection, const OpenOptions& options)
{
    const std::string& name = selection.sim_card;
    // No privilege is needed for a simulated card: a setuid program runs it
    // as its real user, one started through sudo as the user who ran sudo
    // (a rule that allows one program is no leave to write root's files).
    if (options.drop_privileges)
        give_up_for_card(card_origin(selection), false);
    std::optional<sim::Card> card;
    try {
        if (selection.existing_only) {
            card = sim::Card::open_if_exists(name);
            if (!card)
                throw CardFailure(PXB7342_NO_SUCH_CARD,
                                  "no simulated card \"" + name + "\" (pxbsim list shows them)");
        } else {
            card = sim::Card::open(name);
        }
    } catch (const sim::CardError& e) {
        throw CardFailure(PXB7342_CARD_UNUSABLE, e.what());
    }
    return std::make_unique<SimBackend>(selection, std::move(*card), options.waits_follow_reads);
}

}  // namespace card_layer
