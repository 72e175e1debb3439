// SPDX-License-Identifier: MIT
#include "card_bases.h"

#include "card_facts.h"
#include "text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PXB_BASES_FILE
#define PXB_BASES_FILE "/etc/pxb7342.conf"
#endif

const char* const CARD_BASES_FILE = PXB_BASES_FILE;

namespace {

// At least three digits. The widest value passed here is a uint16_t, and 0xFFFF with its NUL takes
// 7 of the 8 bytes.
std::string hex3(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%03X", value);
    return text;
}

// Only builds the exception; the caller throws it.
std::runtime_error untrusted(const std::string& path, const std::string& why)
{
    return std::runtime_error(path + " is not used: " + why +
                              " (it must be a regular file of root in folders of root, none of them "
                              "writable by group or others)");
}

// Root's, and writable by nobody else.
std::string ownership_problem(const struct stat& st)
{
    // An empty result means no problem. The owner comes first because an owner can change the mode
    // bits at will.
    if (st.st_uid != 0)
        return "it belongs to uid " + std::to_string(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "its group or others may write it";
    return {};
}

// Walks from the innermost folder outwards: for /etc/pxb7342.conf the loop looks at /etc, then
// finds the leading slash at position 0 and stops, so / gets its own check after it. Whoever may
// write one of these folders could swap what lies below it. lstat does not follow links, so a
// linked folder is refused as not being a folder.
void check_folders(const std::string& path)
{
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0)
            throw untrusted(path, "cannot look at " + folder + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode))
            throw untrusted(path, folder + " is not a folder");
        if (std::string problem = ownership_problem(st); !problem.empty())
            throw untrusted(path, "its folder " + folder + ": " + problem);
    }
    struct stat root {};
    if (::stat("/", &root) != 0 || !ownership_problem(root).empty())
        throw untrusted(path, "the root folder / is not root's alone");
}

std::string listed(const std::vector<uint16_t>& bases)
{
    std::string text;
    for (uint16_t base : bases)
        text += (text.empty() ? "" : ", ") + hex3(base);
    return text.empty() ? "none" : text;
}

}  // namespace

bool started_with_borrowed_privilege()
{
    // The kernel sets AT_SECURE when a program starts with setuid, setgid or file capabilities
    // that raise its rights. A program started by sudo is plainly root and has no such mark, so
    // SUDO_UID tells who called it; "0" is root calling sudo, which borrows nothing.
    if (::getauxval(AT_SECURE) != 0)
        return true;
    const char* sudo_uid = std::getenv("SUDO_UID");
    return ::geteuid() == 0 && sudo_uid != nullptr && std::strcmp(sudo_uid, "0") != 0;
}

std::vector<uint16_t> parse_card_bases(std::string_view text, const std::string& path)
{
    std::vector<uint16_t> bases;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline: end is then text.size(), and the min keeps the
        // removal within the view.
        text.remove_prefix(std::min(end + 1, text.size()));
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        std::string_view value;
        // A blank must follow the keyword. "base 0x2C0" gives the value "0x2C0"; "base0x2C0" or
        // another word leaves value empty and is refused below.
        if (line.starts_with("base") && line.size() > 4 && blank(line[4])) {
            value = line.substr(5);
            while (!value.empty() && blank(value.front()))
                value.remove_prefix(1);
        }
        uint32_t base = 0;
        // One bad line rejects the whole file, so a typing error is reported instead of quietly
        // dropping a base.
        if (value.empty() || !card_facts::parse_number(value.data(), value.size(), &base) ||
            !card_facts::valid_switch_base(base))
            throw std::runtime_error(path + " line " + std::to_string(number) +
                                     ": not \"base ADDR\" with ADDR a multiple of 0x10 from 0x200 to 0x3F0");
        bases.push_back(static_cast<uint16_t>(base));
    }
    return bases;
}

// A missing file gives nullopt, a file that lists nothing gives an empty vector; check_card_base
// treats the two differently.
std::optional<std::vector<uint16_t>> read_card_bases(const std::string& path)
{
    if (!path.starts_with('/'))
        throw untrusted(path, "not an absolute path");
    // O_NOFOLLOW makes a link as the last part of the path fail with ELOOP, and O_NONBLOCK keeps
    // the open from hanging on a FIFO before its type can be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        if (errno == ELOOP)
            throw untrusted(path, "it is a symbolic link");
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    std::string text;
    std::string problem;
    // Looks at the open descriptor, not the path, so the file checked is the file read even if the
    // name is moved meanwhile. Problems are collected rather than thrown, so that the descriptor
    // is closed first.
    if (::fstat(fd, &st) != 0)
        problem = std::string("fstat: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "it is not a regular file";
    else
        problem = ownership_problem(st);
    if (problem.empty()) {
        if (std::optional<std::string> read = read_text(fd))
            text = std::move(*read);
        else
            problem = std::string("read: ") + std::strerror(errno);
    }
    ::close(fd);
    if (!problem.empty())
        throw untrusted(path, problem);
    // The text is parsed only once both the file and its folders have passed.
    check_folders(path);
    return parse_card_bases(text, path);
}

void check_card_base(uint16_t base)
{
    // Without borrowed privilege the file is not even opened, and the base is not limited here.
    if (!started_with_borrowed_privilege())
        return;
    const std::optional<std::vector<uint16_t>> bases = read_card_bases(CARD_BASES_FILE);
    // No file allows DEFAULT_BASE alone; a file without a base line allows none, not even the
    // default, and the message then lists "none".
    const std::vector<uint16_t> allowed = bases ? *bases : std::vector<uint16_t>{card_facts::DEFAULT_BASE};
    if (std::find(allowed.begin(), allowed.end(), base) != allowed.end())
        return;
    // The second text spells out 0x2C0, so it must be kept in step with DEFAULT_BASE.
    const std::string where =
        bases ? "the bases " + std::string(CARD_BASES_FILE) + " lists (" + listed(allowed) + ")"
              : "the card at 0x2C0, as " + std::string(CARD_BASES_FILE) + " lists no others";
    throw std::runtime_error("refused: a program that holds a privilege its user does not have (setuid, "
                             "setgid, file capabilities or sudo) uses only " +
                             where + "; root may add \"base " + hex3(base) + "\" there");
}
