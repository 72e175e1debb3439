// SPDX-License-Identifier: MIT
#include "sim_cleanup.h"

#ifdef PXB_E2E_HAVE_SIM
#include "sim_card.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pxb::e2e {

void remove_simulated_card(const std::string& name)
{
#ifdef PXB_E2E_HAVE_SIM
    sim::Card::remove(name);
#else
    shm_unlink(("/pxb7342-" + std::to_string(getuid()) + "-" + name).c_str());
#endif
}

}  // namespace pxb::e2e
