// SPDX-License-Identifier: MIT
#include "card_link.h"

#include "card_open.h"

#include <stdexcept>

#include <unistd.h>

CardLink::CardLink(const ChosenCard& card, unsigned open_flags)
    : label_(card.label), selection_(card.selection),
      simulated_(simulated_card_name(card.selection).has_value()), opened_by_(::geteuid())
{
    // open_flags: as root, or the card layer giving up the capability that
    // bound the port once the card is held, or before a card that needs
    // none is opened. Opened from the selection: an error line names --card
    // or PXB7342_CARD.
    if (pxb7342_open_selected(selection_, open_flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
}

CardLink::~CardLink()
{
    pxb7342_close(card_);
}

// A simulated card's name is its owner's: once the server is another user
// than the one that opened it, the name would find that user's card of the
// name, another card.
bool CardLink::may_open_again() const
{
    return !simulated_ || ::geteuid() == opened_by_;
}

std::string CardLink::cannot_open_again() const
{
    return "; it was uid " + std::to_string(opened_by_) + "'s, and this server, now uid " +
           std::to_string(::geteuid()) + ", cannot open it again: restart the server";
}

bool CardLink::find_card()
{
    if (card_ != nullptr)
        return true;
    if (!may_open_again()) {
        failure_ = "simulated card " + label_ + " was lost" + cannot_open_again();
        return false;
    }
    if (pxb7342_open_selected(selection_, PXB7342_OPEN_EXISTING, &card_) == PXB7342_OK)
        return true;
    failure_ = pxb7342_last_error();
    card_ = nullptr;
    return false;
}

bool CardLink::check(int status)
{
    if (status == PXB7342_OK)
        return true;
    failure_ = pxb7342_last_error();
    if (status == PXB7342_CARD_LOST) {
        if (!may_open_again())
            failure_ += cannot_open_again();
        // The handle would go on with the segment it has mapped for a
        // moment: the next access opens the card by its name instead.
        pxb7342_close(card_);
        card_ = nullptr;
    }
    return false;
}

bool CardLink::read_inputs(uint16_t* word)
{
    *word = 0;
    return find_card() && check(pxb7342_di_read(card_, word));
}

bool CardLink::write_outputs(uint16_t word, bool low_port, bool high_port)
{
    if (!find_card())
        return false;
    if (low_port && !check(pxb7342_do_write_port(card_, 0, word & 0xFF)))
        return false;
    return !high_port || check(pxb7342_do_write_port(card_, 1, word >> 8));
}

bool CardLink::write_da(int channel, uint16_t code)
{
    return find_card() && check(pxb7342_da_write(card_, channel, code));
}
