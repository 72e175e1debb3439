// SPDX-License-Identifier: MIT
#include "dev_node.h"
#include "text_file.h"

#include "card_facts.h"
#include "card_selection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char* NODE_NAME = "pxb7342-";

bool overlaps(unsigned first, unsigned last, uint16_t base)
{
    // Both ranges include their last port, so they overlap when each starts no later than the
    // other ends. With sixteen ports from 0x2C0, the range 0x2C8-0x2D7 overlaps and 0x2D0-0x2DF
    // does not.
    return first <= base + card_facts::PORT_COUNT - 1u && last >= base;
}

}  // namespace

std::optional<int> driver_card_at(uint16_t base, const std::string& root)
{
    // The lowest-numbered card whose base attribute matches wins; the port list below is read only
    // when no attribute gave an answer.
    for (int card = 0; card < DEV_CARDS; ++card)
        if (auto first = dev_card_base(card, root); first && overlaps(*first, *first + 15u, base))
            return card;
    // "  02c0-02cf : pxb7342-0"
    const std::string ioports = read_text_file(root + "/proc/ioports").value_or("");
    for (std::size_t at = 0, end = 0; at < ioports.size(); at = end + 1) {
        // A last line without a newline makes find return npos; the minimum turns that into the
        // text's length, so the line is still read and the loop then ends.
        end = std::min(ioports.find('\n', at), ioports.size());
        const std::string line = ioports.substr(at, end - at);
        unsigned first = 0, last = 0;
        int card = -1;
        // All three conversions must succeed, which skips the lines of other drivers. A reader
        // without CAP_SYS_ADMIN gets the addresses as zeros, so a last port of 0 means no address
        // was shown and must not count as a match.
        if (std::sscanf(line.c_str(), " %x-%x : pxb7342-%d", &first, &last, &card) == 3 && last != 0 &&
            card >= 0 && card < DEV_CARDS && overlaps(first, last, base))
            return card;
    }
    return std::nullopt;
}

namespace {

DevCardError open_failure(const std::string& origin, int card, int error)
{
    std::string text = origin + ": cannot open " + dev_node_path(card) + " (" + std::strerror(error) + "): ";
    if (error == ENOENT)
        return DevCardError(error, text + "the pxb7342 driver has no card " + std::to_string(card) +
                                       " (load it with: sudo modprobe pxb7342 io=0x2C0, your SW1 setting)");
    if (error == EACCES || error == EPERM)
        return DevCardError(error, text + "the group pxb7342 may use it: sudo usermod -aG pxb7342 $USER, "
                                          "then log in again");
    return DevCardError(error, text + "is the pxb7342 driver loaded?");
}

// The base address of the card behind the open node, from the node's own
// sysfs folder: the node and the attribute cannot belong to different cards.
std::optional<uint16_t> base_of_node(int fd, int card)
{
    struct stat status {};
    // The device number comes from the open descriptor, not from the path, so it belongs to the
    // node that later reads and writes go to.
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    const std::string node_folder = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                                    std::to_string(minor(status.st_rdev));
    const std::string card_folder = "/sys/class/misc/" + std::string(NODE_NAME) + std::to_string(card);
    char node_path[PATH_MAX];
    char card_path[PATH_MAX];
    // Both paths are symbolic links into the kernel's device tree. Only if they resolve to the
    // same folder is the open node, say 10:120, the misc device named pxb7342-N, and only then
    // does that card's base attribute apply to it.
    if (!::realpath(node_folder.c_str(), node_path) || !::realpath(card_folder.c_str(), card_path) ||
        std::strcmp(node_path, card_path) != 0)
        return std::nullopt;
    return dev_card_base(card);
}

}  // namespace

DevCard open_dev_card(int card, const std::string& origin)
{
    const int fd = ::open(dev_node_path(card).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw open_failure(origin, card, errno);
    const auto base = base_of_node(fd, card);
    // DevCard holds a plain descriptor and has no destructor, so the node is closed by hand before
    // the throw; on success the caller owns it.
    if (!base) {
        ::close(fd);
        throw DevCardError(0, origin + ": " + dev_node_path(card) + " is not a card of the pxb7342 driver");
    }
    return {fd, *base};
}

std::string dev_access_failure(const std::string& origin, int card, uint16_t port, bool write, long done,
                               int error)
{
    char text[64];
    std::snprintf(text, sizeof text, "port 0x%03X", port);
    std::string line = origin + ": cannot " + (write ? "write " : "read ") + text + " through " +
                       dev_node_path(card) + ": " + (done < 0 ? std::strerror(error) : "nothing transferred");
    // The error number counts only when the call returned a negative value; after a transfer of
    // zero bytes it may be left over from an earlier call.
    if (done < 0 && error == EBUSY)
        line += " (a process holds the card's output lines through the GPIO device)";
    return line;
}
