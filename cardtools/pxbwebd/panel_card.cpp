// SPDX-License-Identifier: MIT
#include "panel_card.h"

#include "card_open.h"
#include "card_state.h"
#include "da_range.h"
#include "faults.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

// number counts from 1 (state_message() passes n + 1), which leaves 0 free: apply() takes a
// fault-clear with number 0 as a request to clear them all. Both texts pass through json_string(),
// which adds the quotes.
std::string fault_entry(std::size_t number, const sim::Fault& fault)
{
    return "{\"number\":" + std::to_string(number) + ",\"text\":" + json_string(sim::fault_text(fault)) +
           ",\"description\":" + json_string(sim::fault_description(fault)) + "}";
}

std::string meter_text(uint16_t code, card_facts::DaRange range)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", card_facts::da_meter_value(code, range));
    return text;
}

// Splits at spaces alone; leading, trailing and doubled spaces give no empty words. "di-stuck 3 1"
// is found at 0-8, 9-10 and 11-12 and gives three words. Empty text gives an empty vector, which
// parse_fault() then has to judge.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

}  // namespace

// opened_by_ keeps the effective user at the moment of opening. start() comes after the server may
// have changed user, and from then on a differing geteuid() tells find_card() that a simulated
// card's name no longer leads to this card.
PanelCard::PanelCard(const ChosenCard& card, unsigned open_flags)
    : label_(card.label), selection_(card.selection),
      simulated_(simulated_card_name(card.selection).has_value()), opened_by_(::geteuid())
{
    // Opened from the selection: an error line names --card or
    // PXB7342_CARD. open_flags: as root, or giving up the privileges.
    if (pxb7342_open_selected(selection_, open_flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
}

void PanelCard::start()
{
    // Set before rearm(), which returns at once while started_ is false.
    started_ = true;
    rearm();
}

PanelCard::~PanelCard()
{
    pxb7342_close(card_);
}

void PanelCard::give_up_watch()
{
    // The flag outlasts a reopened card: rearm() returns early on it and watch_fd() tests it
    // first, so pxb7342_event_fd() is not used as a substitute either. The higher generation tells
    // a waiting loop that its descriptor is out of date.
    watch_given_up_ = true;
    watch_fd_ = -1;
    ++watch_generation_;
}

int PanelCard::watch_fd() const
{
    if (watch_given_up_)
        return -1;
    if (watch_fd_ >= 0)
        return watch_fd_;
    // Reached for a real card, and for a simulated one whose watch is not armed. Whatever negative
    // value comes back is given out as -1.
    const int fd = card_ ? pxb7342_event_fd(card_) : -1;
    return fd < 0 ? -1 : fd;
}

void PanelCard::rearm()
{
    // The simulated card's side watches the card the handle holds, also
    // once the server is another user than the one that opened it; its
    // thread starts here, once the server has become that user.
    if (!simulated_ || !started_ || watch_given_up_ || card_ == nullptr)
        return;
    // The callback fills fd through its reference. The status is not passed to check(), so a lost
    // card keeps its handle here and is dropped by the next call that does go through check().
    int fd = -1;
    if (pxb7342_on_simulated_side(
            card_, [&](card_layer::SimulatedSide& side) { fd = side.watch_changes(); }) != PXB7342_OK)
        fd = -1;  // a card lost: the next look says so
    // Arming again may return the descriptor already in use; the generation then stays as it is
    // and the waiting loop need not register anything anew.
    if (fd != watch_fd_) {
        watch_fd_ = fd;
        ++watch_generation_;
    }
}

void PanelCard::forget_card()
{
    // The handle stays with the card it opened, lost for good: the next
    // look opens the card by its name instead.
    pxb7342_close(card_);
    // Null is the sign that the card must be opened again: find_card() acts on it, and
    // state_message() reads it after a failed check() to tell "lost" from "failed".
    card_ = nullptr;
    watch_fd_ = -1;
    ++watch_generation_;
}

bool PanelCard::find_card()
{
    // A handle that is present counts as found, without asking whether the card still answers. A
    // loss shows in the next library call, whose status goes through check().
    if (card_ != nullptr)
        return true;
    // A simulated card's name is its owner's: once the server is another
    // user than the one that opened it, the name finds another card.
    if (simulated_ && ::geteuid() != opened_by_)
        return false;
    if (pxb7342_open_selected(selection_, PXB7342_OPEN_EXISTING, &card_) != PXB7342_OK) {
        // Whatever the failed call left in card_, the next look must find null here, or it would
        // take the card for open.
        card_ = nullptr;
        return false;
    }
    // Counted even where rearm() does nothing: a real card's event descriptor now belongs to a new
    // handle, though its number may be the same as before.
    ++watch_generation_;
    // Watched before its state is read: no change falls between the two.
    rearm();
    return true;
}

std::string PanelCard::lost_for_good() const
{
    // Empty while the same user could still open the card, so callers can append the result
    // untested. Otherwise it starts with "; " to continue an error line.
    if (!simulated_ || ::geteuid() == opened_by_)
        return "";
    return "; it was uid " + std::to_string(opened_by_) + "'s, and this server, now uid " +
           std::to_string(::geteuid()) + ", cannot open it again: restart the server";
}

std::string PanelCard::card_lost_line() const
{
    // Called right after find_card() has failed. When the user differs, find_card() returned
    // without calling the library, so pxb7342_last_error() would not describe this failure; the
    // line is made up here instead.
    return simulated_ && ::geteuid() != opened_by_
               ? "simulated card \"" + selection_.sim_card + "\" is lost" + lost_for_good()
               : std::string(pxb7342_last_error());
}

bool PanelCard::check(int status, std::string& error)
{
    if (status == PXB7342_OK)
        return true;
    // The text is copied before forget_card() makes another library call. After a false return
    // card_ may be null, so callers must not use it again without find_card().
    error = pxb7342_last_error();
    if (status == PXB7342_CARD_LOST)
        forget_card();
    return false;
}

std::string PanelCard::state_message()
{
    std::string head = "{\"type\":\"state\",\"card\":" + json_string(label_) +
                       ",\"simulated\":" + (simulated_ ? "true" : "false");
    // head is captured by reference: a failure reported after the faults and wiring have been
    // added carries them too, one reported earlier does not.
    auto failed = [&](const char* status, const std::string& why) {
        return head + ",\"status\":\"" + status + "\",\"error\":" + json_string(why) + "}";
    };
    std::string error;
    uint16_t inputs = 0;
    if (!find_card())
        return failed("lost", card_lost_line());
    if (!check(pxb7342_di_read(card_, &inputs), error))
        return failed(card_ == nullptr ? "lost" : "failed",
                      error + (card_ == nullptr ? lost_for_good() : ""));

    // For a real card these stay what this server last wrote, since its outputs cannot be read
    // back. A simulated card's own state replaces them below.
    uint16_t outputs = output_word_;
    std::array<uint16_t, 6> da = da_codes_;
    std::array<card_facts::DaRange, 6> ranges{};
    std::string extra;
    if (simulated_) {
        sim::CardState state;
        if (!check(pxb7342_on_simulated_side(card_,
                                             [&](card_layer::SimulatedSide& side) { state = side.state(); }),
                   error))
            return failed(card_ == nullptr ? "lost" : "failed",
                          error + (card_ == nullptr ? lost_for_good() : ""));
        const sim::FaultEffects effects = sim::effects_of(state.faults);
        std::string faults;
        for (std::size_t n = 0; n < state.faults.size(); ++n)
            faults += (n ? "," : "") + fault_entry(n + 1, state.faults[n]);
        std::string dead;
        // The shift binds tighter than the &, so each pass tests one channel's bit: da_dead 5
        // (binary 101) gives "0,2".
        for (int ch = 0; ch < 6; ++ch)
            if (effects.da_dead >> ch & 1)
                dead += (dead.empty() ? "" : ",") + std::to_string(ch);
        head += ",\"faults\":[" + faults + "],\"wiring\":\"" + std::string(sim::wiring_name(state.wiring)) +
                "\",\"switches\":" + std::to_string(state.switches) +
                ",\"base\":" + std::to_string(state.base);
        // Tested only after the faults have joined head, so a client still sees the fault that
        // makes the card absent, and its number to clear it by. Inputs, outputs and meters are
        // left out.
        if (effects.absent)
            return failed("absent", "no card answers: every port reads 0xFF");
        outputs = state.output_word;
        da = state.da;
        ranges = state.da_ranges;
        extra = ",\"da_dead\":[" + dead + "]";
    }
    std::string codes, jumpers, meters;
    for (int ch = 0; ch < 6; ++ch) {
        // Appended piece by piece: GCC 12 warns of a literal put before a
        // temporary string at -O3 (a false -Wrestrict).
        const char* comma = ch ? "," : "";
        codes.append(comma).append(std::to_string(da[ch]));
        jumpers.append(comma).append(json_string(card_facts::da_range_name(ranges[ch])));
        meters.append(comma).append(meter_text(da[ch], ranges[ch]));
    }
    // A real card's ranges are still the default-initialized ones, and its meters are computed
    // from them; "jumpers_known":false tells the client so.
    return head + ",\"status\":\"ok\",\"di\":" + std::to_string(inputs) +
           ",\"do\":" + std::to_string(outputs) + ",\"da\":[" + codes + "],\"jumpers\":[" + jumpers +
           "],\"meters\":[" + meters + "]" + (simulated_ ? "" : ",\"jumpers_known\":false") + extra + "}";
}

bool PanelCard::apply(const Command& command, std::string& error)
{
    const bool for_simulated = command.kind == CommandKind::fault_add ||
                               command.kind == CommandKind::fault_clear ||
                               command.kind == CommandKind::jumper;
    if (for_simulated && !simulated_) {
        error = "faults and jumpers are set on a simulated card only";
        return false;
    }
    if (!find_card()) {
        error = card_lost_line();
        return false;
    }
    if (for_simulated) {
        // Refusals inside the callback cannot travel through the library's status, so done carries
        // them out beside it.
        bool done = true;
        auto set = [&](card_layer::SimulatedSide& side) {
            if (command.kind == CommandKind::fault_add) {
                const auto parsed = sim::parse_fault(words_of(command.text));
                // parse_fault() returns either the reason as a string or the fault, so the string
                // is looked for before std::get takes the fault.
                if (const std::string* why = std::get_if<std::string>(&parsed)) {
                    error = *why;
                    done = false;
                    return;
                }
                side.add_fault(std::get<sim::Fault>(parsed));
            } else if (command.kind == CommandKind::fault_clear) {
                if (command.value == 0) {
                    side.clear_faults();
                } else if (!side.clear_fault(static_cast<std::size_t>(command.value))) {
                    error = "no fault " + std::to_string(command.value);
                    done = false;
                }
            } else {
                card_facts::DaRange range{};
                if (!card_facts::parse_da_range(command.text.data(), command.text.size(), &range)) {
                    error = "a jumper is uni, bi or current";
                    done = false;
                    return;
                }
                // The channel is handed on unchanged, -1 for every channel included.
                side.set_da_range(command.channel, range);
            }
        };
        // check() runs first: if the call itself failed, the library's text replaces one set in
        // the callback. done decides only when the call succeeded.
        return check(pxb7342_on_simulated_side(card_, set), error) && done;
    }
    switch (command.kind) {
    case CommandKind::output_word:
    case CommandKind::output_bit: {
        uint16_t word = static_cast<uint16_t>(command.value);
        if (command.kind == CommandKind::output_bit) {
            // The other bits as the lines carry them on a simulated card,
            // as this server last wrote them on a real one.
            uint16_t now = output_word_;
            if (simulated_ &&
                !check(pxb7342_on_simulated_side(
                           card_, [&](card_layer::SimulatedSide& side) { now = side.state().output_latch; }),
                       error))
                return false;
            // With channel 10, value 1 and now 0x0003, bit is 0x0400 and word 0x0403; port is 10 /
            // 8 = 1, so the high byte 0x04 is written and port 0 is left alone. channel must be
            // 0-15.
            const uint16_t bit = static_cast<uint16_t>(1u << command.channel);
            word = static_cast<uint16_t>(command.value ? now | bit : now & ~bit);
            // One port written: the one that holds the bit.
            const int port = command.channel / 8;
            if (!check(pxb7342_do_write_port(card_, port, port ? word >> 8 : word & 0xFF), error))
                return false;
        } else if (!check(pxb7342_do_write(card_, word), error)) {
            return false;
        }
        // Recorded only once the write has succeeded: on a real card the next single-bit command
        // builds on this word.
        output_word_ = word;
        return true;
    }
    case CommandKind::da:
        if (!check(pxb7342_da_write(card_, command.channel, command.value), error))
            return false;
        da_codes_[static_cast<std::size_t>(command.channel)] = static_cast<uint16_t>(command.value);
        return true;
    // Only ping gets here, as the simulated card's commands have returned above.
    default:
        error = "not a write";
        return false;
    }
}

bool PanelCard::zero_outputs(std::string& error)
{
    if (!find_card()) {
        error = card_lost_line();
        return false;
    }
    // The digital outputs go first, then the channels in order. The first failure ends the
    // sequence, and since each stored value is cleared after its own write, the stored values
    // still match what was written.
    if (!check(pxb7342_do_write(card_, 0), error))
        return false;
    output_word_ = 0;
    for (int ch = 0; ch < 6; ++ch) {
        if (!check(pxb7342_da_write(card_, ch, 0), error))
            return false;
        da_codes_[static_cast<std::size_t>(ch)] = 0;
    }
    return true;
}
