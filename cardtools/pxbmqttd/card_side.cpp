// SPDX-License-Identifier: MIT
#include "card_side.h"

#include "card_open.h"
#include "sim_card.h"

#include <stdexcept>

#include <unistd.h>

namespace {

// How often the card is looked at besides its changes, and how often a
// lost card is looked for under its name.
constexpr int LOOK_MS = 1000;

}  // namespace

const char* card_status_name(CardStatus status)
{
    return status == CardStatus::answering ? "answering" : status == CardStatus::absent ? "absent" : "lost";
}

// A simulated card's own view beside the API's handle: its faults, jumpers
// and latches. Opened with the handle, by the user that opened it: the
// name would find another user's card of the name.
struct CardSide::Sim {
    sim::Card card;
};

CardSide::CardSide(const ChosenCard& card, const Ranges& jumpers, unsigned open_flags)
    : label_(card.label), selection_(card.selection), opened_by_(::geteuid()), jumpers_(jumpers)
{
    if (std::optional<std::string> name = simulated_card_name(card.selection)) {
        simulated_ = true;
        sim_name_ = *name;
    }
    if (pxb7342_open_selected(selection_, open_flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
    if (simulated_) {
        try {
            if (std::optional<sim::Card> c = sim::Card::open_if_exists(sim_name_))
                sim_ = std::make_unique<Sim>(Sim{std::move(*c)});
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

int CardSide::change_fd()
{
    if (card_ == nullptr)
        return -1;
    const int fd = pxb7342_event_fd(card_);
    return fd >= 0 ? fd : -1;
}

int CardSide::poll_interval_ms() const
{
    return LOOK_MS;
}

void CardSide::lose(const std::string& why)
{
    failure_ = why;
    sim_.reset();
    pxb7342_close(card_);
    card_ = nullptr;
}

bool CardSide::reachable_by_name() const
{
    return !simulated_ || ::geteuid() == opened_by_;
}

bool CardSide::reopen()
{
    if (card_ != nullptr)
        return true;
    if (!reachable_by_name()) {
        // Appended, not "literal" + string: GCC 12 at -O3 warns wrongly of
        // the latter (-Wrestrict, its bug 105329).
        failure_ = "simulated card \"";
        failure_ += sim_name_;
        failure_ +=
            "\" was lost, and the agent, now another user than the one that opened it, cannot open it "
            "again (restart the agent)";
        return false;
    }
    CardSelection again = selection_;
    again.existing_only = true;
    if (pxb7342_open_selected(again, 0, &card_) != PXB7342_OK) {
        failure_ = pxb7342_last_error();
        card_ = nullptr;
        return false;
    }
    if (simulated_) {
        try {
            if (std::optional<sim::Card> c = sim::Card::open_if_exists(sim_name_))
                sim_ = std::make_unique<Sim>(Sim{std::move(*c)});
        } catch (const sim::CardError&) {
        }
    }
    return true;
}

CardLook CardSide::look(uint64_t* change_ns)
{
    CardLook look;
    if (!reopen()) {
        look.why = failure_;
        return look;
    }
    const int status = pxb7342_di_read(card_, &look.inputs);
    if (status != PXB7342_OK) {
        look.why = pxb7342_last_error();
        lose(look.why);
        return look;
    }
    if (change_ns != nullptr && pxb7342_di_change_time(card_, change_ns) != PXB7342_OK)
        *change_ns = 0;
    std::optional<std::string> why;
    if (pxb7342_answering(card_, &why) == PXB7342_OK && why && !why->empty()) {
        look.status = CardStatus::absent;
        look.why = *why;
    } else {
        look.status = CardStatus::answering;
    }
    if (sim_) {
        try {
            const sim::CardState state = sim_->card.state();
            // Built in a string of its own: an assignment of "[" to the
            // member makes GCC 12 at -O3 warn wrongly (-Wrestrict, its bug
            // 105329).
            std::string list(1, '[');
            for (const sim::Fault& f : state.faults) {
                if (list.size() > 1)
                    list += ',';
                list += sim::fault_json(f);
            }
            list += ']';
            look.faults_json = std::move(list);
        } catch (const sim::CardError& e) {
            look.status = CardStatus::lost;
            look.why = e.what();
            lose(look.why);
        }
    }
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
