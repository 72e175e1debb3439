// SPDX-License-Identifier: MIT
#include "panel_card.h"

#include "card_wait.h"
#include "da_range.h"
#include "faults.h"
#include "hw_ports.h"
#include "sim_card.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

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

PanelCard::PanelCard(const ChosenCard& card) : label_(card.label)
{
    unsigned flags = PXB7342_OPEN_DROP_PRIVILEGES;
    simulated_ = card.selection.kind == CardSelection::Kind::sim;
    if (simulated_) {
        // Nothing is needed for a simulated card: the privilege that bound
        // the port goes before the card is opened.
        give_up_privileges(false);
        flags = 0;
    }
    if (pxb7342_open(label_.c_str(), flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
    if (simulated_) {
        try {
            sim_ = std::make_unique<sim::Card>(sim::Card::open(card.selection.sim_card));
        } catch (const sim::CardError& e) {
            pxb7342_close(card_);
            throw std::runtime_error(e.what());
        }
        watch();
    }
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

int PanelCard::watch_fd() const
{
    if (simulated_)
        return watch_ ? watch_->fd() : -1;
    const int fd = card_ ? pxb7342_event_fd(card_) : -1;
    return fd < 0 ? -1 : fd;
}

void PanelCard::rearm()
{
    if (!simulated_)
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
    if (pxb7342_open(label_.c_str(), PXB7342_OPEN_EXISTING, &card_) != PXB7342_OK) {
        card_ = nullptr;
        return false;
    }
    ++watch_generation_;
    return true;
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
        return failed("lost", pxb7342_last_error());
    if (!check(pxb7342_di_read(card_, &inputs), error))
        return failed(card_ == nullptr ? "lost" : "failed", error);

    uint16_t outputs = output_word_;
    std::array<uint16_t, 6> da = da_codes_;
    std::array<card_facts::DaRange, 6> ranges{};
    std::string extra;
    if (simulated_) {
        sim::CardState state;
        try {
            state = sim_->state();
        } catch (const sim::CardError& e) {
            return failed("lost", e.what());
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
        const char* comma = ch ? "," : "";
        codes += comma + std::to_string(da[ch]);
        jumpers += comma + json_string(card_facts::da_range_name(ranges[ch]));
        meters += comma + meter_text(da[ch], ranges[ch]);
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
        error = pxb7342_last_error();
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
        error = pxb7342_last_error();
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
