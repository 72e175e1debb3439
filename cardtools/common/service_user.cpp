// SPDX-License-Identifier: MIT
#include "service_user.h"

#include "text_file.h"
#include "value_text.h"

#include <pxb7342/card.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Chooses the user a service runs as and later makes the process that user. service_user only
// decides, apart from emptying the bounding set for root; its ServiceUser then steers both the
// card's open flags and become_service_user. Between those calls a service started by root is
// still root, which lets it open the card and bind low ports. Failures are thrown as one-line
// errors.
std::runtime_error failure(const std::string& text)
{
    return std::runtime_error(text);
}

std::optional<ServiceUser> user_named(const std::string& name)
{
    errno = 0;
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry)
        return std::nullopt;
    // The entry belongs to the C library and a later lookup may overwrite it, so the name is
    // copied into the result here. from_root is set for every user found this way.
    return ServiceUser{true, UserIds{entry->pw_uid, entry->pw_gid}, entry->pw_name};
}

ServiceUser default_user()
{
    for (const char* name : {SERVICE_USER, SERVICE_USER_FALLBACK})
        if (auto user = user_named(name))
            return *user;
    throw failure(std::string("started by root, and neither the user ") + SERVICE_USER + " nor " +
                  SERVICE_USER_FALLBACK + " exists to run as: name one with --user");
}

ServiceUser named_user(const std::string& name)
{
    // The name goes to the user database only when it could be a user's.
    if (name.empty() || name.size() > 64 || name.find('\0') != std::string::npos)
        throw failure("--user " + quoted_value(name) + " is not a user name");
    auto user = user_named(name);
    if (!user)
        throw failure("--user " + quoted_value(name) + ": no such user");
    // The uid is tested, not the name, so another name for uid 0 is refused as well.
    if (user->ids.uid == 0)
        throw failure("--user " + quoted_value(name) + ": a service does not run as root");
    return *user;
}

// Whether id is one of this user namespace's (/proc/self/uid_map or
// gid_map: "INSIDE OUTSIDE COUNT" lines); the initial namespace maps all.
bool mapped(const char* map, uint32_t id)
{
    const std::optional<std::string> text = read_text_file(map);
    if (!text)
        return true;
    std::size_t at = 0;
    while (at < text->size()) {
        // A last line without a newline makes find return npos; min turns that into the end of the
        // text.
        const std::size_t end = std::min(text->find('\n', at), text->size());
        unsigned long inside = 0, outside = 0, count = 0;
        // With "0 1000 1" only id 0 is mapped: 999 - 0 is not below 1. Testing id >= inside first
        // keeps the unsigned subtraction from wrapping, and subtracting avoids a sum that could
        // overflow.
        if (std::sscanf(text->substr(at, end - at).c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3 &&
            id >= inside && id - inside < count)
            return true;
        at = end + 1;
    }
    return false;
}

bool mapped_here(const UserIds& ids)
{
    return mapped("/proc/self/uid_map", ids.uid) && mapped("/proc/self/gid_map", ids.gid);
}

}  // namespace

ServiceUser service_user(const std::optional<std::string>& user_option)
{
    const uid_t real = ::getuid();
    const uid_t effective = ::geteuid();
    // Both ids must be root: a setuid copy has its caller's real uid and takes the path at the
    // end.
    if (real == 0 && effective == 0) {
        // Nothing run from the service may ever be given a capability.
        drop_bounding_set();
        if (user_option) {
            ServiceUser named = named_user(*user_option);
            if (!mapped_here(named.ids))
                throw failure("--user " + quoted_value(*user_option) + ": uid " +
                              std::to_string(named.ids.uid) + " or gid " + std::to_string(named.ids.gid) +
                              " is not mapped in this user namespace");
            return named;
        }
        // Through sudo, the user who ran it, as for every tool.
        if (root_drop_target(real, effective, ::getgid(), std::getenv("SUDO_UID"), std::getenv("SUDO_GID")))
            return ServiceUser{};
        ServiceUser user = default_user();
        // Only the default user may fall back to staying the namespace's root; an unmapped user
        // named with --user was refused above.
        user.stays_namespace_root = !mapped_here(user.ids);
        return user;
    }
    // Not root, or a setuid copy whose caller controls the command line: it
    // stays (or becomes) the caller, whom --user may only name.
    if (user_option) {
        const ServiceUser named = named_user(*user_option);
        // The name is only compared with the caller's uid. The result stays empty, with from_root
        // false, so the card's open gives the privileges up.
        if (named.ids.uid != real)
            throw failure("--user " + quoted_value(*user_option) +
                          ": only root can become another user (this is uid " + std::to_string(real) + ")");
    }
    return ServiceUser{};
}

unsigned service_card_open_flags(const ServiceUser& user)
{
    // With from_root, root has to outlast the open, so no drop is asked for; become_service_user
    // does it afterwards.
    return user.from_root ? 0u : unsigned{PXB7342_OPEN_DROP_PRIVILEGES};
}

void become_service_user(const ServiceUser& user)
{
    // Checked before anything changes, so a refusal here leaves the process as it was.
    if (!single_threaded())
        throw failure("privileges can be given up only while the process has one thread (a thread keeps "
                      "its own capabilities): give them up before starting threads");
    if (user.stays_namespace_root) {
        // A namespace that denies setgroups keeps the groups it was given.
        if (::setgroups(0, nullptr) != 0 && errno != EPERM)
            throw failure(std::string("cannot clear the supplementary groups: ") + std::strerror(errno));
    } else if (user.from_root) {
        become_user(user.ids, Groups::none);
    } else if (::geteuid() == 0 || ::getuid() == 0) {
        // Without from_root the card's open should already have left root; this stops the service
        // if either uid is still 0.
        throw failure("still root after opening the card: not serving as root");
    }
    if (holds_capabilities())
        drop_capabilities();
    forbid_new_privileges();
    // The result is read back from the kernel. The saved uid counts too, since a 0 left there
    // would let the process switch back to root.
    uid_t ruid = 0, euid = 0, suid = 0;
    const bool ids_read = ::getresuid(&ruid, &euid, &suid) == 0;
    const bool root_left = ruid == 0 || euid == 0 || suid == 0;
    if (!ids_read || (root_left && !user.stays_namespace_root) || holds_capabilities())
        throw failure("giving up root and every capability did not hold");
}

std::string service_identity()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A uid without an entry is shown by number, as "uid 1234 (uid 1234, gid 1234)".
    const passwd* entry = ::getpwuid(uid);
    const std::string name = entry ? entry->pw_name : "uid " + std::to_string(uid);
    const std::string ids = name + " (uid " + std::to_string(uid) + ", gid " + std::to_string(gid) + ")";
    // The text for uid 0 states the lack of capabilities without testing it, so it holds only
    // after become_service_user has returned.
    if (uid == 0)
        return ids + ", root of a user namespace that maps no other user, without any capability";
    return ids;
}
