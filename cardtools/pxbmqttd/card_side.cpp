// SPDX-License-Identifier: MIT
#include "card_side.h"

#include "card_wait.h"
#include "hw_ports.h"
#include "sim_card.h"

#include <algorithm>
#include <stdexcept>

namespace {

// How often a card that cannot tell its changes is read, and how often a
// lost card is looked for under its name.
constexpr int REAL_CARD_LOOK_MS = 10;
constexpr int LOST_CARD_LOOK_MS = 1000;

}  // namespace

const char* card_status_name(CardStatus status)
{
    return status == CardStatus::answering ? "answering" : status == CardStatus::absent ? "absent" : "lost";
}

// A simulated card's own view beside the API's handle: its faults, jumpers
// and latches, and the watch that tells its changes. The watch is armed with
// the marks taken before each read of the inputs, so no change between the
// read and the wait goes unseen.
struct CardSide::Sim {
    sim::Card card;
    std::unique_ptr<sim::ChangeWatch> watch;
    uint64_t generation = 0;
    bool armed = false;
};

CardSide::CardSide(const ChosenCard& card, const Ranges& jumpers) : label_(card.label), jumpers_(jumpers)
{
    unsigned flags = PXB7342_OPEN_DROP_PRIVILEGES;
    if (card.selection.kind == CardSelection::Kind::sim) {
        simulated_ = true;
        sim_name_ = card.selection.sim_card;
        give_up_privileges(false);
        flags = 0;
    }
    // Before any thread is started: the drop of privileges needs one thread.
    if (pxb7342_open(label_.c_str(), flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
    if (simulated_) {
        try {
            if (std::optional<sim::Card> c = sim::Card::open_if_exists(sim_name_))
                sim_ = std::make_unique<Sim>(Sim{std::move(*c), nullptr, 0, false});
        } catch (const sim::CardError& e) {
            failure_ = e.what();
        }
    }
}

CardSide::~CardSide()
{
    sim_.reset();
    pxb7342_close(card_);
}

int CardSide::change_fd() const
{
    return sim_ && sim_->watch && sim_->armed ? sim_->watch->fd() : -1;
}

int CardSide::poll_interval_ms() const
{
    if (card_ == nullptr)
        return LOST_CARD_LOOK_MS;
    // The marks moved between the read and the arming: look again now.
    if (sim_ && sim_->watch && !sim_->armed)
        return 0;
    // A simulated card tells its changes; it is looked at every second for
    // a removal, which no change tells.
    return change_fd() >= 0 ? LOST_CARD_LOOK_MS : REAL_CARD_LOOK_MS;
}

void CardSide::lose(const std::string& why)
{
    failure_ = why;
    sim_.reset();
    pxb7342_close(card_);
    card_ = nullptr;
}

bool CardSide::reopen()
{
    if (card_ != nullptr)
        return true;
    if (pxb7342_open(label_.c_str(), PXB7342_OPEN_EXISTING, &card_) != PXB7342_OK) {
        failure_ = pxb7342_last_error();
        card_ = nullptr;
        return false;
    }
    return true;
}

CardLook CardSide::look()
{
    CardLook look;
    if (!reopen()) {
        look.why = failure_;
        return look;
    }
    sim::CardMarks seen;
    if (simulated_) {
        try {
            if (!sim_) {
                std::optional<sim::Card> c = sim::Card::open_if_exists(sim_name_);
                if (!c) {
                    lose("simulated card \"" + sim_name_ + "\" was removed");
                    look.why = failure_;
                    return look;
                }
                sim_ = std::make_unique<Sim>(Sim{std::move(*c), nullptr, 0, false});
            }
            if (sim_->armed) {
                sim_->watch->disarm();
                sim_->armed = false;
            }
            if (!sim_->watch || sim_->generation != sim_->card.generation()) {
                sim_->watch.reset();
                sim_->watch =
                    std::make_unique<sim::ChangeWatch>(sim_->card, sim::ChangeWatch::Events::changes);
                sim_->generation = sim_->card.generation();
            }
            seen = sim_->watch->marks();
            const sim::CardState state = sim_->card.state();
            look.faults_json = "[";
            for (const sim::Fault& f : state.faults) {
                look.faults_json += (look.faults_json.size() > 1 ? "," : "") + sim::fault_json(f);
                if (f.kind == sim::FaultKind::absent) {
                    look.status = CardStatus::absent;
                    look.why = "the simulated card has the fault \"absent\"";
                }
            }
            look.faults_json += "]";
        } catch (const sim::CardError& e) {
            lose(e.what());
            look.why = failure_;
            return look;
        }
    }
    const int status = pxb7342_di_read(card_, &look.inputs);
    if (status != PXB7342_OK) {
        const std::string why = pxb7342_last_error();
        lose(why);
        look.status = CardStatus::lost;
        look.why = why;
        return look;
    }
    if (look.why.empty())
        look.status = CardStatus::answering;
    if (sim_ && sim_->watch)
        sim_->armed = sim_->watch->arm(seen);
    // Marks that moved meanwhile leave the watch unarmed: the caller's next
    // poll then ends at once (poll_interval_ms stays short), and looks again.
    return look;
}

bool CardSide::write_outputs(uint16_t word)
{
    if (!reopen())
        return false;
    if (pxb7342_do_write(card_, word) != PXB7342_OK) {
        lose(pxb7342_last_error());
        return false;
    }
    return true;
}

bool CardSide::write_da(int channel, uint16_t code)
{
    if (!reopen())
        return false;
    if (pxb7342_da_write(card_, channel, code) != PXB7342_OK) {
        lose(pxb7342_last_error());
        return false;
    }
    return true;
}

CardSide::Ranges CardSide::ranges() const
{
    if (sim_) {
        try {
            return sim_->card.state().da_ranges;
        } catch (const sim::CardError&) {
        }
    }
    return jumpers_;
}

std::optional<uint16_t> CardSide::output_latch() const
{
    if (sim_) {
        try {
            return sim_->card.state().output_latch;
        } catch (const sim::CardError&) {
        }
    }
    return std::nullopt;
}

std::optional<std::array<uint16_t, 6>> CardSide::da_codes() const
{
    if (sim_) {
        try {
            return sim_->card.state().da;
        } catch (const sim::CardError&) {
        }
    }
    return std::nullopt;
}
