// SPDX-License-Identifier: MIT
#include "panel_card.h"

#include "card_open.h"
#include "card_wait.h"
#include "da_range.h"
#include "faults.h"
#include "sim_card.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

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

PanelCard::PanelCard(const ChosenCard& card, unsigned open_flags)
    : label_(card.label), selection_(card.selection),
      simulated_(simulated_card_name(card.selection).has_value()), opened_by_(::geteuid())
{
    // Opened from the selection: an error line names --card or
    // PXB7342_CARD. open_flags: as root, or giving up the privileges.
    if (pxb7342_open_selected(selection_, open_flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
    if (simulated_) {
        try {
            sim_ = std::make_unique<sim::Card>(sim::Card::open(card.selection.sim_card));
        } catch (const sim::CardError& e) {
            pxb7342_close(card_);
            throw std::runtime_error(e.what());
        }
    }
}

void PanelCard::start()
{
    if (!simulated_)
        return;
    if (::geteuid() != opened_by_) {
        // The name now names this user's card of the name, another card:
        // the one opened stays, and its inputs are waited for through the
        // card API (the rest is looked at by the caller's heartbeat).
        sim_->stay_with_this_card();
        return;
    }
    watch();
}

PanelCard::~PanelCard()
{
    watch_.reset();
    pxb7342_close(card_);
}

void PanelCard::watch()
{
    watch_.reset();
    try {
        watch_ = std::make_unique<sim::ChangeWatch>(*sim_, sim::ChangeWatch::Events::changes);
        watched_generation_ = sim_->generation();
        ++watch_generation_;
    } catch (const sim::CardError&) {
        // A card lost: looked at again by the caller's heartbeat.
    }
}

void PanelCard::give_up_watch()
{
    watch_given_up_ = true;
    watch_.reset();
    ++watch_generation_;
}

int PanelCard::watch_fd() const
{
    if (watch_given_up_)
        return -1;
    if (watch_)
        return watch_->fd();
    const int fd = card_ ? pxb7342_event_fd(card_) : -1;
    return fd < 0 ? -1 : fd;
}

void PanelCard::rearm()
{
    if (!simulated_ || ::geteuid() != opened_by_)
        return;
    if (watch_given_up_)
        return;
    if (watch_ == nullptr || sim_->generation() != watched_generation_)
        watch();
    if (watch_ == nullptr)
        return;
    watch_->disarm();
    // Armed against the marks of now: the state the caller sends next is
    // read after this, so that no change falls between the two.
    while (!watch_->arm(watch_->marks())) {
    }
}

bool PanelCard::find_card()
{
    if (card_ != nullptr)
        return true;
    // A simulated card's name is its owner's: once the server is another
    // user than the one that opened it, the name finds another card.
    if (simulated_ && ::geteuid() != opened_by_)
        return false;
    if (pxb7342_open_selected(selection_, PXB7342_OPEN_EXISTING, &card_) != PXB7342_OK) {
        card_ = nullptr;
        return false;
    }
    ++watch_generation_;
    return true;
}

std::string PanelCard::lost_for_good() const
{
    if (!simulated_ || ::geteuid() == opened_by_)
        return "";
    return "; it was uid " + std::to_string(opened_by_) + "'s, and this server, now uid " +
           std::to_string(::geteuid()) + ", cannot open it again: restart the server";
}

std::string PanelCard::card_lost_line() const
{
    return simulated_ && ::geteuid() != opened_by_
               ? "simulated card \"" + selection_.sim_card + "\" is lost" + lost_for_good()
               : std::string(pxb7342_last_error());
}

bool PanelCard::check(int status, std::string& error)
{
    if (status == PXB7342_OK)
        return true;
    error = pxb7342_last_error();
    if (status == PXB7342_CARD_LOST) {
        // The handle would go on with the segment it has mapped for a
        // moment: the next access opens the card by its name instead.
        pxb7342_close(card_);
        card_ = nullptr;
        ++watch_generation_;
    }
    return false;
}

std::string PanelCard::state_message()
{
    std::string head = "{\"type\":\"state\",\"card\":" + json_string(label_) +
                       ",\"simulated\":" + (simulated_ ? "true" : "false");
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

    uint16_t outputs = output_word_;
    std::array<uint16_t, 6> da = da_codes_;
    std::array<card_facts::DaRange, 6> ranges{};
    std::string extra;
    if (simulated_) {
        sim::CardState state;
        try {
            state = sim_->state();
        } catch (const sim::CardError& e) {
            return failed("lost", e.what() + lost_for_good());
        }
        const sim::FaultEffects effects = sim::effects_of(state.faults);
        std::string faults;
        for (std::size_t n = 0; n < state.faults.size(); ++n)
            faults += (n ? "," : "") + fault_entry(n + 1, state.faults[n]);
        std::string dead;
        for (int ch = 0; ch < 6; ++ch)
            if (effects.da_dead >> ch & 1)
                dead += (dead.empty() ? "" : ",") + std::to_string(ch);
        head += ",\"faults\":[" + faults + "],\"wiring\":\"" + std::string(sim::wiring_name(state.wiring)) +
                "\",\"switches\":" + std::to_string(state.switches) +
                ",\"base\":" + std::to_string(state.base);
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
    if (for_simulated) {
        try {
            if (command.kind == CommandKind::fault_add) {
                const auto parsed = sim::parse_fault(words_of(command.text));
                if (const std::string* why = std::get_if<std::string>(&parsed)) {
                    error = *why;
                    return false;
                }
                sim_->add_fault(std::get<sim::Fault>(parsed));
            } else if (command.kind == CommandKind::fault_clear) {
                if (command.value == 0)
                    sim_->clear_faults();
                else if (!sim_->clear_fault(static_cast<std::size_t>(command.value))) {
                    error = "no fault " + std::to_string(command.value);
                    return false;
                }
            } else {
                card_facts::DaRange range{};
                if (!card_facts::parse_da_range(command.text.data(), command.text.size(), &range)) {
                    error = "a jumper is uni, bi or current";
                    return false;
                }
                sim_->set_da_range(command.channel, range);
            }
        } catch (const sim::CardError& e) {
            error = e.what();
            return false;
        }
        return true;
    }
    if (!find_card()) {
        error = card_lost_line();
        return false;
    }
    switch (command.kind) {
    case CommandKind::output_word:
    case CommandKind::output_bit: {
        uint16_t word = static_cast<uint16_t>(command.value);
        if (command.kind == CommandKind::output_bit) {
            // The other bits as the lines carry them on a simulated card,
            // as this server last wrote them on a real one.
            uint16_t now = output_word_;
            if (simulated_) {
                try {
                    now = sim_->state().output_latch;
                } catch (const sim::CardError& e) {
                    error = e.what();
                    return false;
                }
            }
            const uint16_t bit = static_cast<uint16_t>(1u << command.channel);
            word = static_cast<uint16_t>(command.value ? now | bit : now & ~bit);
            // One port written: the one that holds the bit.
            const int port = command.channel / 8;
            if (!check(pxb7342_do_write_port(card_, port, port ? word >> 8 : word & 0xFF), error))
                return false;
        } else if (!check(pxb7342_do_write(card_, word), error)) {
            return false;
        }
        output_word_ = word;
        return true;
    }
    case CommandKind::da:
        if (!check(pxb7342_da_write(card_, command.channel, command.value), error))
            return false;
        da_codes_[static_cast<std::size_t>(command.channel)] = static_cast<uint16_t>(command.value);
        return true;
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
