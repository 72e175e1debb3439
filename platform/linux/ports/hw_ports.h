// SPDX-License-Identifier: MIT
// The real card through the PC's I/O ports: the process claims exactly the
// card's sixteen ports with ioperm, then gives up root, and every access
// outside those ports stops the program with a clear error (instead of the
// SIGSEGV the CPU would raise).
#pragma once

#include "port_bus.h"

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

struct HwPortRange {
    uint16_t first = card_facts::DEFAULT_BASE;
    // The card as its source named it (card_origin), for the refusal.
    const char* origin = "PXB7342_CARD=hw";
    bool contains(uint16_t port) const
    {
        return static_cast<uint16_t>(port - first) < card_facts::PORT_COUNT;
    }
};

[[noreturn]] void refuse_hw_port(HwPortRange claimed, uint16_t port, bool write);

// Ends the program through port_fatal unless the port is one of the card's.
inline void guard_hw_port(HwPortRange claimed, uint16_t port, bool write)
{
    if (!claimed.contains(port)) [[unlikely]]
        refuse_hw_port(claimed, port, write);
}

// Claims the ports of the selected card (its hw_base), gives up root and
// returns the backend. Throws std::runtime_error (one line, starting with
// card_origin) when the ports are refused.
PortBackend open_hw_backend(const CardSelection& selection);

// The one line for ports that the pxb7342 driver holds as its card: the
// driver's card named as the selection's source names cards.
std::string driver_holds_ports_message(const CardSelection& selection, int card);

// The one line for ports that ioperm refused with error; origin is the
// card as its source named it (card_origin).
std::string ioperm_failure_message(const std::string& origin, uint16_t base, int error);

struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const UserIds&) const = default;
};

// Whom the process becomes once it holds the ports: the user who ran sudo,
// or the real user of a setuid-root program. Nobody (nullopt) when it is not
// root, or root by its own login. Throws std::runtime_error on a bad
// SUDO_UID/SUDO_GID.
std::optional<UserIds> root_drop_target(uid_t real_uid, uid_t effective_uid, gid_t real_gid,
                                        const char* sudo_uid, const char* sudo_gid);

// Becomes that user for good (groups, gid, uid) and checks that root cannot
// be had back. Throws std::runtime_error.
void become_user(UserIds ids);

// Gives up every capability (permitted, effective, inheritable, ambient),
// e.g. CAP_SYS_RAWIO granted with setcap. Throws std::runtime_error.
void drop_capabilities();
bool holds_capabilities();

// A setgid program first goes back to its real group. Before a simulated
// card (holding_ports false): becomes the real user of a setuid-root program
// or the user who ran sudo, or gives up capabilities of a user other than
// root.
// Once the real card's ports are held (true): becomes the user behind the
// process (the real user of a setuid-root program, the user who ran sudo, the
// owner of the controlling terminal), empties the bounding set while it
// still may, gives up every capability and sets no_new_privs; root with
// nobody behind it stays uid 0 without any capability. Throws
// std::runtime_error.
void give_up_privileges(bool holding_ports);
