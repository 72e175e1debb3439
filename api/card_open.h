// SPDX-License-Identifier: MIT
// For the kit's own tools on the card API: a card opened from the selection
// the tool has made of --card or PXB7342_CARD, so that every error line
// about the card names where it came from ("--card hw: ..."), not the label
// the tool would otherwise pass as a name. Not part of the installed API.
#pragma once

#include "pxb7342/card.h"

#include "card_selection.h"
#include "simulated_side.h"

#include <functional>
#include <optional>
#include <string>

// pxb7342_open on the selection (its existing_only as PXB7342_OPEN_EXISTING).
int pxb7342_open_selected(const CardSelection& selection, unsigned flags, pxb7342_card** card);

// Whether a card answers at the handle's base, where the card can tell
// without a write (a simulated card knows its SW1 and faults): *why is ""
// when one does, else why not; nothing when the card cannot tell. The
// error codes of the other calls (a card lost: PXB7342_CARD_LOST).
int pxb7342_answering(pxb7342_card* card, std::optional<std::string>* why);

// A simulated card's own side (card_choice/simulated_side.h: its state,
// faults, jumpers and a watch of its every change), reached through the
// handle: the card the handle holds, whoever the process has become since
// it opened it. Runs `use` on the side under the handle's lock and returns
// PXB7342_OK, or the code of the failure it threw (the card lost:
// PXB7342_CARD_LOST), its line in pxb7342_last_error; PXB7342_BAD_ARGUMENT
// without running `use` when the card is not a simulated one.
int pxb7342_on_simulated_side(pxb7342_card* card, const std::function<void(card_layer::SimulatedSide&)>& use);
