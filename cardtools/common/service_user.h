// SPDX-License-Identifier: MIT
// The user a long-running service of the kit (pxbmodbusd, and every other
// server of the kit) runs as. A network service never keeps root: started
// by root, it opens the card and binds its sockets first, as root, then
// becomes an unprivileged user for good: no supplementary group, no
// capability (the bounding set emptied too), no_new_privs. The simulated
// card stays the one root named (its segment is opened before the change).
//
// The order, in the service's start:
//   const ServiceUser user = service_user(user_option);  // first of all
//   ... bind the sockets ...
//   pxb7342_open(name, service_card_open_flags(user), &card);
//   become_service_user(user);  // before any thread starts
#pragma once

#include "hw_ports.h"

#include <optional>
#include <string>

struct ServiceUser {
    // Started by root with nobody behind it (not through sudo), or given
    // --user by root: the card is opened as root, then the service becomes
    // ids. Otherwise the card's open gives privileges up as every tool does
    // (through sudo: the user who ran sudo; a setuid copy: its real user).
    bool from_root = false;
    UserIds ids{};
    std::string name;  // ids' user name, for the log
    // Root of a user namespace in which the user is not mapped (a rootless
    // container that maps root alone): there is no one else to become, and
    // that root is an unprivileged user outside. It stays uid 0 there with
    // no capability, the bounding set empty and no_new_privs.
    bool stays_namespace_root = false;
};

// The default user of a service started by root: the system user the
// kit's package makes, else "nobody".
inline constexpr const char* SERVICE_USER = "pxb7342";
inline constexpr const char* SERVICE_USER_FALLBACK = "nobody";

// Whom the service becomes: user_option is --user NAME (nullopt: the
// default; in a user namespace that does not map it, see
// stays_namespace_root). Called first, before anything is opened: it reads the user
// database while it still may, and empties the bounding set while it holds
// CAP_SETPCAP. Throws std::runtime_error (one line): a user that does not
// exist, root, a user other than the caller's own when the caller is not
// root.
ServiceUser service_user(const std::optional<std::string>& user_option);

// The flags of pxb7342_open for the service's card: 0 when from_root (the
// card is opened as root), PXB7342_OPEN_DROP_PRIVILEGES otherwise.
unsigned service_card_open_flags(const ServiceUser& user);

// Once the card is open and the sockets bound, with one thread: becomes the
// user for good, gives up every capability and sets no_new_privs, and
// checks that neither root nor a capability is left. Throws
// std::runtime_error.
void become_service_user(const ServiceUser& user);

// What the process runs as now, for the service's first log line:
// "pxb7342 (uid 999, gid 999)".
std::string service_identity();
