// SPDX-License-Identifier: MIT
#include "sim_cleanup.h"

#include "harness.h"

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

bool remove_simulated_card(const std::string& name)
{
#ifdef PXB_E2E_HAVE_SIM
    return sim::Card::remove(name);
#else
    // The name must keep the layout that remove_cards_of_ended_processes looks for in /dev/shm;
    // change both together.
    return shm_unlink(("/pxb7342-" + std::to_string(geteuid()) + "-" + name).c_str()) == 0;
#endif
}

TestCard::TestCard(std::string_view tag) : name_(unique_card_name(tag))
{
    // Clears any card already under this name; finding none is fine, so the result is ignored.
    remove_simulated_card(name_);
}

TestCard::~TestCard()
{
    remove_simulated_card(name_);
}

int remove_cards_of_ended_tests()
{
    return remove_cards_of_ended_processes("e2e-");
}

int remove_cards_of_ended_processes(const std::string& card_prefix)
{
    // shm_open names live in /dev/shm on Linux: /pxb7342-<uid>-<card>.
    const std::string owner = "pxb7342-" + std::to_string(geteuid()) + "-";
    const std::string prefix = owner + card_prefix;
    int removed = 0;
    std::error_code error;
    // With the error code, a directory that can't be opened gives an empty loop and a result of 0.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // For "e2e-4242-x" the number is 4242 and must end at a dash; without digits strtol gives
        // 0. This process's own cards stay.
        if (pid <= 0 || *end != '-' || pid == getpid())
            continue;
        // Signal 0 only tests for existence. ESRCH alone means the process is gone, as EPERM comes
        // from a live one. The owner part is cut off because remove_simulated_card takes the bare
        // card name.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH &&
            remove_simulated_card(name.substr(owner.size())))
            ++removed;
    }
    return removed;
}

}  // namespace pxb::e2e
