// SPDX-License-Identifier: MIT
// What the real card's ports take, whoever opens them: the lines for ports
// refused, and the privileges a process gives up once it holds them (or
// before a card that needs none). The backend on the host's bus is
// card_choice/hw_backend.h; the card API claims the ports itself.
#pragma once

#include "card_selection.h"

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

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
// be had back. Throws std::runtime_error. The supplementary groups are the
// user's own (Groups::of_user) or none at all (Groups::none: a service's
// user needs none of them once what it serves is open).
enum class Groups { of_user, none };
void become_user(UserIds ids, Groups groups = Groups::of_user);

// Empties the bounding set while the process holds CAP_SETPCAP (nothing
// otherwise): what no later program run from this one could ever be given.
// Throws std::runtime_error.
void drop_bounding_set();

// Whether the process has one thread: Linux keeps capabilities per thread,
// so privileges are given up for the whole process only then.
bool single_threaded();

// Sets no_new_privs: no program run from this one gains privilege, setuid
// or file capability. Throws std::runtime_error.
void forbid_new_privileges();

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
