// SPDX-License-Identifier: MIT
#include "sim_cleanup.h"

#ifdef PXB_E2E_HAVE_SIM
#include "sim_card.h"
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/mman.h>
#include <unistd.h>

namespace pxb::e2e {

// Deletes the shared memory of simulated cards, either one by name or those left by ended
// processes. The sweep reads the process id from each name in /dev/shm and passes on the name
// without its owner part, which the removal adds again.
void remove_simulated_card(const std::string& name)
{
#ifdef PXB_E2E_HAVE_SIM
    sim::Card::remove(name);
#else
    shm_unlink(("/pxb7342-" + std::to_string(geteuid()) + "-" + name).c_str());
#endif
}

int remove_cards_of_ended_tests()
{
    // shm_open names live in /dev/shm on Linux: /pxb7342-<uid>-<card>.
    const std::string owner = "pxb7342-" + std::to_string(geteuid()) + "-";
    const std::string prefix = owner + "e2e-";
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || *end != '-' || pid == getpid())
            continue;
        // Signal 0 only asks whether the process exists; any error but ESRCH, such as EPERM for
        // another user's process, keeps the card.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            remove_simulated_card(name.substr(owner.size()));
            ++removed;
        }
    }
    return removed;
}

}  // namespace pxb::e2e
