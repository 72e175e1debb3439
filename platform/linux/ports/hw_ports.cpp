// SPDX-License-Identifier: MIT
#include "hw_ports.h"
#include "text_file.h"

#include "card_bases.h"
#include "card_facts.h"
#include "dev_node.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PXB_HAS_IO_PORTS 1
#endif

namespace {

std::string hex3(unsigned value)
{
    // Three digits are a minimum: 0x60 becomes 0x060. The longest value formed here, 0xFFFF + 15 =
    // 0x1000E, takes seven characters and the closing null, which just fills the buffer.
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", value);
    return text;
}

std::runtime_error failure(const std::string& text)
{
    return std::runtime_error(text);
}

// "integrity" or "confidentiality" while the kernel is locked down.
std::string lockdown_mode()
{
    // The kernel lists every mode and puts the active one in brackets. From "none [integrity]
    // confidentiality" the brackets at 5 and 15 give the nine characters from 6, "integrity". A
    // file that cannot be read gives the same empty result as "none".
    const std::string line = first_line_of("/sys/kernel/security/lockdown").value_or("");
    auto open = line.find('[');
    auto close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    std::string mode = line.substr(open + 1, close - open - 1);
    return mode == "none" ? std::string() : mode;
}

std::string this_program()
{
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no closing null, so the string is built from the returned length. On failure
    // the message shows the placeholder PROGRAM instead of a path.
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("PROGRAM");
}

std::optional<uint32_t> id_from(const char* text)
{
    uint32_t value = 0;
    // The null test comes first because strlen needs a string; a variable that is not set thus
    // counts as no id.
    if (text == nullptr || !card_facts::parse_number(text, std::strlen(text), &value))
        return std::nullopt;
    return value;
}

}  // namespace

std::string ioperm_failure_message(const std::string& origin, uint16_t base, int error)
{
    std::string text = origin + ": no access to the I/O ports " + hex3(base) + "-" + hex3(base + 15u) +
                       " (ioperm: " + std::strerror(error) + "): ";
    // Without the system call, neither sudo nor a capability would help, so this case returns
    // before that advice is added.
    if (error == ENOSYS)
        return text + "this kernel offers no I/O port access; a real card needs an x86 kernel with ioperm, "
                      "root or CAP_SYS_RAWIO, and no kernel lockdown";
    text += "run the program as root (sudo) or give it CAP_SYS_RAWIO (sudo setcap cap_sys_rawio+ep " +
            this_program() + ")";
    std::string lockdown = lockdown_mode();
    if (lockdown.empty())
        return text + "; under kernel lockdown not even root gets them";
    return text + "; kernel lockdown is on (" + lockdown + ") and refuses them even to root";
}

std::optional<UserIds> root_drop_target(uid_t real_uid, uid_t effective_uid, gid_t real_gid,
                                        const char* sudo_uid, const char* sudo_gid)
{
    if (effective_uid != 0)
        return std::nullopt;
    // The real uid is asked before the sudo variables: for real uid 1000 and effective uid 0 the
    // answer is 1000, whatever the environment says. The variables count only when the real uid is
    // 0 too.
    if (real_uid != 0)
        return UserIds{real_uid, real_gid};
    if (!sudo_uid)
        return std::nullopt;
    auto uid = id_from(sudo_uid);
    auto gid = id_from(sudo_gid);
    if (!uid || !gid)
        throw failure("started through sudo with SUDO_UID=\"" + std::string(sudo_uid) + "\" SUDO_GID=\"" +
                      std::string(sudo_gid ? sudo_gid : "") + "\": not a user and group id to go back to");
    // Root that ran sudo has no other user to go back to, so SUDO_UID of 0 gives the same answer
    // as no sudo at all.
    if (*uid == 0)
        return std::nullopt;
    return UserIds{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

void become_user(UserIds ids, Groups groups)
{
    const passwd* user = groups == Groups::of_user ? ::getpwuid(ids.uid) : nullptr;
    // The groups and the gid must be changed while the process is still root, since setresuid
    // takes away the right to change them. A uid without a passwd entry gets its gid as the only
    // supplementary group.
    const int grouped = groups == Groups::none ? ::setgroups(0, nullptr)
                        : user                 ? ::initgroups(user->pw_name, ids.gid)
                                               : ::setgroups(1, &ids.gid);
    if (grouped != 0 || ::setresgid(ids.gid, ids.gid, ids.gid) != 0 ||
        ::setresuid(ids.uid, ids.uid, ids.uid) != 0)
        throw failure(std::string("cannot give up root for uid ") + std::to_string(ids.uid) + ": " +
                      std::strerror(errno));
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    bool ids_set = ::getresuid(&ruid, &euid, &suid) == 0 && ::getresgid(&rgid, &egid, &sgid) == 0 &&
                   ruid == ids.uid && euid == ids.uid && suid == ids.uid && rgid == ids.gid &&
                   egid == ids.gid && sgid == ids.gid;
    // Real, effective and saved ids must all match, as a saved uid of 0 would let the process
    // return to root. The attempt to do so has to fail; it is left out for uid 0, where it would
    // succeed.
    if (!ids_set || (ids.uid != 0 && ::setuid(0) == 0))
        throw failure("giving up root for uid " + std::to_string(ids.uid) + " did not hold");
}

namespace {

// The user at the controlling terminal: its owner, when that is one of the
// standard streams and belongs to a user other than root.
std::optional<UserIds> terminal_user()
{
    // The first standard stream that is the controlling terminal decides, so a program with its
    // output sent to a file is still matched through its input. A terminal owned by root ends the
    // search with nobody.
    for (int fd : {0, 1, 2}) {
        pid_t session = 0;
        struct stat terminal {};
        // TIOCGSID answers only for the process's controlling terminal.
        if (::ioctl(fd, TIOCGSID, &session) != 0 || ::fstat(fd, &terminal) != 0)
            continue;
        if (terminal.st_uid == 0)
            return std::nullopt;
        // The group is the user's own; a terminal's group is "tty".
        const passwd* user = ::getpwuid(terminal.st_uid);
        if (!user)
            return std::nullopt;
        return UserIds{terminal.st_uid, user->pw_gid};
    }
    return std::nullopt;
}

bool capability_effective(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    // The capability sets are split into 32-bit words: CAP_SETPCAP, number 8, is bit 8 of word 0.
    return ::syscall(SYS_capget, &header, sets) == 0 &&
           (sets[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

}  // namespace

void drop_bounding_set()
{
    if (!capability_effective(CAP_SETPCAP))
        return;
    // The kernel answers with an error for the first number past its last capability, which ends
    // the loop without a fixed count.
    for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            throw failure(std::string("cannot give up the bounding capabilities: ") + std::strerror(errno));
}

bool single_threaded()
{
    // If the folder cannot be opened the count stays 0 and the answer is false, so the unknown
    // case is treated like several threads.
    std::size_t threads = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.')
                ++threads;
        ::closedir(tasks);
    }
    return threads == 1;
}

void forbid_new_privileges()
{
    // The flag cannot be cleared again and passes to child processes and through exec; it is read
    // back to confirm that it took effect.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
        throw failure(std::string("cannot set no_new_privs: ") + std::strerror(errno));
}

void drop_capabilities()
{
    // Ambient capabilities are cleared without privilege; kernels before 4.3 have none.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        throw failure(std::string("cannot give up the ambient capabilities: ") + std::strerror(errno));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    // A process may always shrink its own sets, so this needs no privilege. The sets are then read
    // back and must be empty in every word.
    if (::syscall(SYS_capset, &header, none) != 0)
        throw failure(std::string("cannot give up capabilities: ") + std::strerror(errno));
    __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, left) != 0)
        throw failure(std::string("cannot read capabilities: ") + std::strerror(errno));
    for (const auto& set : left)
        if (set.effective || set.permitted || set.inheritable)
            throw failure("giving up capabilities did not hold");
}

bool holds_capabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0)
        return false;
    // The inheritable set is left out: by itself it gives this process no right, nor one it could
    // switch on.
    for (const auto& set : sets)
        if (set.effective || set.permitted)
            return true;
    return false;
}

void give_up_privileges(bool holding_ports)
{
    // A setgid copy goes back to its user's own group.
    if (const gid_t gid = ::getgid(); ::geteuid() != 0 && ::getegid() != gid) {
        if (::setresgid(gid, gid, gid) != 0)
            throw failure(std::string("cannot give up the group of this program: ") + std::strerror(errno));
    }
    // This is worked out before any uid changes, because it depends on the real and effective uid
    // the process was started with.
    auto target = root_drop_target(::getuid(), ::geteuid(), ::getgid(), std::getenv("SUDO_UID"),
                                   std::getenv("SUDO_GID"));
    if (!holding_ports) {
        // Moving all uids from 0 to another user makes the kernel clear the permitted and
        // effective sets, so drop_capabilities is needed only for a process that was not root.
        // Root with no target keeps what it has.
        if (target)
            become_user(*target);
        else if (::geteuid() != 0 && holds_capabilities())
            drop_capabilities();
        return;
    }
    // The ports stay with the process whatever it gives up; all else goes.
    if (!target && ::geteuid() == 0)
        target = terminal_user();
    // The bounding set goes first: dropping from it takes CAP_SETPCAP, which become_user and
    // drop_capabilities both take away.
    drop_bounding_set();
    if (target)
        become_user(*target);
    drop_capabilities();
    forbid_new_privileges();
}

std::string driver_holds_ports_message(const CardSelection& selection, int card)
{
    // The driver's card is given the source of the user's own selection, so the advice names it in
    // the same way the user chose the card.
    const CardSelection driver_card = driver_card_selection(card, selection.source);
    const uint16_t base = selection.hw_base;
    return card_origin(selection) + ": the I/O ports " + hex3(base) + "-" + hex3(base + 15u) +
           " belong to the pxb7342 driver (its card " + std::to_string(card) + ", " + dev_node_path(card) +
           "): use " + card_origin(driver_card) + ", which needs no privilege";
}
