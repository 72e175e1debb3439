// SPDX-License-Identifier: MIT
#include "card_handle.h"

#include "pxb7342/card.h"

#include "bus_error.h"

#include <stdexcept>

namespace card_api {

namespace {

CardSelection parse_name(const OpenRequest& request)
{
    CardSelection selection;
    if (request.selection) {
        selection = *request.selection;
    } else {
        try {
            selection = request.name ? parse_card_selection(*request.name, CardSource::caller)
                                     : card_selection_from_environment();
        } catch (const std::invalid_argument& e) {
            throw Failure(PXB7342_BAD_CARD_NAME, e.what());
        }
    }
    selection.existing_only = selection.existing_only || request.existing_only;
    return selection;
}

}  // namespace

CardHandle* CardHandle::open(const OpenRequest& request)
{
    const CardSelection selection = parse_name(request);
    std::unique_ptr<card_layer::CardBackend> card =
        card_layer::open_card(selection, {.drop_privileges = request.drop_privileges});
    // A card whose file may be cut short under the process: a bus error
    // there fails the call instead of ending the caller.
    if (card->fault_claim())
        watch_bus_errors(card->fault_claim());
    return new CardHandle(std::move(card));
}

}  // namespace card_api
