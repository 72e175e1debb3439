// SPDX-License-Identifier: MIT
#include "card_side.h"

#include "card_open.h"
#include "faults.h"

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

// The card is opened here with the caller's open_flags, which are not kept: reopen() uses 0. The
// effective uid is recorded before the open, so reachable_by_name() can later tell whether the
// process has become another user. A refused open throws, so an object that exists began with an
// open card.
CardSide::CardSide(const ChosenCard& card, const Ranges& jumpers, unsigned open_flags)
    : label_(card.label), selection_(card.selection), opened_by_(::geteuid()), jumpers_(jumpers)
{
    if (std::optional<std::string> name = simulated_card_name(card.selection)) {
        simulated_ = true;
        sim_name_ = *name;
    }
    if (pxb7342_open_selected(selection_, open_flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
}

CardSide::~CardSide()
{
    pxb7342_close(card_);
}

int CardSide::change_fd()
{
    // Ask again after each look() or write: those can close the card or open a new handle, so a
    // descriptor kept from before may no longer belong to card_.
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
    // The reason is stored before the close, so nothing the close does to the API's last error can
    // change it. The null card_ is what makes the next look() or write try reopen().
    failure_ = why;
    pxb7342_close(card_);
    card_ = nullptr;
}

bool CardSide::reachable_by_name() const
{
    // A real card passes whatever the user is now; for a simulated one the effective uid must
    // still equal the one stored by the constructor.
    return !simulated_ || ::geteuid() == opened_by_;
}

bool CardSide::reopen()
{
    // A held card counts as open without being tested; a dead one is noticed only when a read or
    // write on it fails and calls lose().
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
    // A copy is changed, so selection_ stays as it was chosen and every later attempt starts from
    // the same choice.
    CardSelection again = selection_;
    again.existing_only = true;
    if (pxb7342_open_selected(again, 0, &card_) != PXB7342_OK) {
        failure_ = pxb7342_last_error();
        card_ = nullptr;
        return false;
    }
    return true;
}

std::optional<sim::CardState> CardSide::simulated_state() const
{
    if (!simulated_ || card_ == nullptr)
        return std::nullopt;
    sim::CardState state;
    // A failure here yields nothing but leaves the card open; only look() turns the same failure
    // into a lost card.
    if (pxb7342_on_simulated_side(card_, [&](card_layer::SimulatedSide& side) { state = side.state(); }) !=
        PXB7342_OK)
        return std::nullopt;
    return state;
}

CardLook CardSide::look(uint64_t* change_ns)
{
    // The look starts as lost, so the early returns need to fill in only the reason. They leave
    // *change_ns untouched.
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
    // A missing change time is no reason to give the card up: the caller gets 0 and the look goes
    // on.
    if (change_ns != nullptr && pxb7342_di_change_time(card_, change_ns) != PXB7342_OK)
        *change_ns = 0;
    std::optional<std::string> why;
    // Absent needs both a successful query and a non-empty reason; a query that fails counts as
    // answering, since the read above worked. An absent card keeps its handle, unlike a lost one.
    if (pxb7342_answering(card_, &why) == PXB7342_OK && why && !why->empty()) {
        look.status = CardStatus::absent;
        look.why = *why;
    } else {
        look.status = CardStatus::answering;
    }
    if (simulated_) {
        sim::CardState state;
        if (pxb7342_on_simulated_side(
                card_, [&](card_layer::SimulatedSide& side) { state = side.state(); }) != PXB7342_OK) {
            // This overrides the status set above while inputs keeps the word already read, so
            // check status before using inputs.
            look.status = CardStatus::lost;
            look.why = pxb7342_last_error();
            lose(look.why);
            return look;
        }
        // Built in a string of its own: an assignment of "[" to the member
        // makes GCC 12 at -O3 warn wrongly (-Wrestrict, its bug 105329).
        std::string list(1, '[');
        for (const sim::Fault& f : state.faults) {
            // A size above 1 means a fault already follows the bracket, so two faults a and b give
            // [a,b] and none gives [].
            if (list.size() > 1)
                list += ',';
            list += sim::fault_json(f);
        }
        list += ']';
        look.faults_json = std::move(list);
    }
    return look;
}

bool CardSide::write_outputs(uint16_t word)
{
    // A write to a lost card first tries to open it again. Both ways to false set failure_, but
    // success does not clear it, so failure() is meaningful only right after a false.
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
    // channel and code go to the API unchecked, and a refusal of either closes the card just as a
    // broken one does, so callers must check them first.
    if (pxb7342_da_write(card_, channel, code) != PXB7342_OK) {
        lose(pxb7342_last_error());
        return false;
    }
    return true;
}

CardSide::Ranges CardSide::ranges() const
{
    // A simulated card that is lost or cannot tell its state also falls through to jumpers_, so
    // the answer can change while it is away.
    if (std::optional<sim::CardState> state = simulated_state())
        return state->da_ranges;
    return jumpers_;
}

std::optional<uint16_t> CardSide::output_latch() const
{
    if (std::optional<sim::CardState> state = simulated_state())
        return state->output_latch;
    return std::nullopt;
}

std::optional<std::array<uint16_t, card_facts::DA_CHANNELS>> CardSide::da_codes() const
{
    if (std::optional<sim::CardState> state = simulated_state())
        return state->da;
    return std::nullopt;
}
