// SPDX-License-Identifier: MIT
#include "private_shm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Set only once the tmpfs is mounted: until then clear_private_shm aborts, and afterwards
// use_private_shm returns at once.
bool private_shm_ready = false;

[[noreturn]] void refused(const char* what)
{
    std::fprintf(stderr,
                 "fuzz: cannot give the target a /dev/shm of its own (%s: %s); it needs root or "
                 "unprivileged user namespaces, so that it never touches your own cards\n",
                 what, std::strerror(errno));
    std::exit(1);
}

bool write_file(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // The stream buffers the text, so a write the kernel rejects shows in the result only after
    // this flush.
    out.flush();
    return bool(out);
}

// A user namespace that maps this user to itself, so that the cards keep
// their owner and names.
bool enter_user_namespace()
{
    // Both ids are read before unshare: in a new user namespace without maps they would read as
    // the overflow ids.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // The order matters: without privilege, the kernel accepts gid_map only after setgroups is
    // denied. For uid 1000 the uid map is "1000 1000 1", one id mapped to itself.
    return write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

}  // namespace

void use_private_shm()
{
    if (private_shm_ready)
        return;
    // Root needs only the mount namespace; any other user, or root when that unshare fails, goes
    // through the user namespace.
    if (!(::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) && !enter_user_namespace())
        refused("unshare");
    // Private first: the new mount must not reach the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        refused("making the mounts private");
    if (::mount("pxb-fuzz", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0)
        refused("mount tmpfs /dev/shm");
    private_shm_ready = true;
}

void clear_private_shm()
{
    if (!private_shm_ready)
        std::abort();  // never the system's /dev/shm
    // Only the entries go; the mount stays for the next input.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
        std::filesystem::remove_all(entry.path());
}
