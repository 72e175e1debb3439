// SPDX-License-Identifier: MIT
#include "card_link.h"

#include "card_open.h"
#include "hw_ports.h"

#include <stdexcept>

CardLink::CardLink(const ChosenCard& card) : label_(card.label), selection_(card.selection)
{
    unsigned flags = PXB7342_OPEN_DROP_PRIVILEGES;
    if (card.selection.kind == CardSelection::Kind::sim) {
        // Nothing is needed for a simulated card: the capability that bound
        // the port goes before the card is opened.
        give_up_privileges(false);
        flags = 0;
    }
    // Opened from the selection: an error line names --card or PXB7342_CARD.
    if (pxb7342_open_selected(selection_, flags, &card_) != PXB7342_OK)
        throw std::runtime_error(pxb7342_last_error());
}

CardLink::~CardLink()
{
    pxb7342_close(card_);
}

bool CardLink::find_card()
{
    if (card_ != nullptr)
        return true;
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
