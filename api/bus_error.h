// SPDX-License-Identifier: MIT
// A simulated card's file cut short under the process raises SIGBUS at the
// next access; taken over here, the access fails with PXB7342_CARD_LOST
// instead of ending the caller.
#pragma once

#include "card_backend.h"

namespace card_api {

// Puts the handler in front of the process's SIGBUS action, once, offering
// every bus error to `claim` (CardBackend::fault_claim: the one every
// simulated card gives); a bus error it does not take goes on to that
// action as before.
void watch_bus_errors(card_layer::FaultClaim claim);

}  // namespace card_api
