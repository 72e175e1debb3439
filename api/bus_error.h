// SPDX-License-Identifier: MIT
// A simulated card's file cut short under the process raises SIGBUS at the
// next access; taken over here, the access fails with PXB7342_CARD_LOST
// instead of ending the caller.
#pragma once

namespace card_api {

// Puts the handler in front of the process's SIGBUS action, once; a bus
// error that is not a card's goes on to that action as before.
void watch_bus_errors();

}  // namespace card_api
