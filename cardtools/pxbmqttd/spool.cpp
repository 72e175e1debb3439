// SPDX-License-Identifier: MIT
#include "spool.h"

#include "payload.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps verdicts as files in one folder, with no state in memory beyond the folder's path and the
// limit. spool_add_verdict wraps a report in a JSON payload, gets a name from new_name and hands
// both to add, which writes a temporary file and renames it into place. A consumer lists the names
// with waiting and passes each to serial_of, read and remove. The fixed-width fields of the name
// tie these together: waiting sorts by them and serial_of cuts at them.
std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The prefix and the suffix take 7 characters, so a longer name has at least one between them. The
// length test comes first because name + n - 5 needs it.
bool is_verdict(const char* name)
{
    const std::size_t n = std::strlen(name);
    return n > 7 && std::strncmp(name, "r-", 2) == 0 && std::strcmp(name + n - 5, ".json") == 0;
}

}  // namespace

void Spool::make_folder() const
{
    // The umask cuts the mode given to mkdir, so chmod sets it again in full. A folder that exists
    // already keeps its own mode.
    if (mkdir(folder_.c_str(), 0770) == 0) {
        // The group of the folder (set-group-ID) for every verdict in it:
        // station scripts of that group hand verdicts to the agent's user.
        chmod(folder_.c_str(), 02770);
    } else if (errno != EEXIST) {
        throw std::runtime_error(system_error("cannot make the spool folder " + folder_));
    }
    // EEXIST also comes when a plain file has this name, so the kind is checked in both cases.
    struct stat info {};
    if (stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::runtime_error("the spool folder " + folder_ + " is not a folder");
}

std::string Spool::new_name(const std::string& serial)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[64];
    // The zero padding makes text order equal number order: unpadded, 10 would sort before 9.
    // Changing a width means changing start in serial_of.
    std::snprintf(stamp, sizeof stamp, "r-%020" PRIu64 "-%010d-",
                  static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec),
                  static_cast<int>(getpid()));
    return stamp + serial + ".json";
}

void Spool::add(const std::string& name, const std::string& payload) const
{
    if (payload.size() > MAX_RESULT)
        throw std::runtime_error("the verdict is larger than 64 KiB");
    const std::size_t held = waiting().size();
    if (held >= limit_)
        throw std::runtime_error("the spool " + folder_ + " is full: " + std::to_string(held) +
                                 " verdicts wait for the broker (--spool-max)");
    // The leading dot keeps is_verdict from listing a half-written file, and staying in the same
    // folder lets rename replace the name in one step.
    const std::string temporary = folder_ + "/.new-" + name;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0)
        throw std::runtime_error(system_error("cannot write in the spool folder " + folder_));
    std::size_t done = 0;
    while (done < payload.size()) {
        const ssize_t n = write(fd, payload.data() + done, payload.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The text is made before close and unlink, which may change errno.
            const std::string why = system_error("cannot write " + temporary);
            close(fd);
            unlink(temporary.c_str());
            throw std::runtime_error(why);
        }
        done += static_cast<std::size_t>(n);
    }
    // On disk before it is in place: a verdict said to be spooled survives
    // a power cut.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), (folder_ + "/" + name).c_str()) != 0) {
        const std::string why = system_error("cannot write " + temporary);
        unlink(temporary.c_str());
        throw std::runtime_error(why);
    }
    // Syncing the folder puts the rename itself on disk. A failure here is ignored, since the
    // verdict is already in place.
    if (const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

std::vector<std::string> Spool::waiting() const
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    // A folder that cannot be opened counts as empty, also in add's limit check.
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        if (is_verdict(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> Spool::serial_of(const std::string& name)
{
    // r-<20 digits>-<10 digits>-SERIAL.json
    constexpr std::size_t start = 2 + 20 + 1 + 10 + 1;
    // start is 34, so the shortest name accepted has 34 + 1 + 5 = 40 characters; one of 43 gives a
    // serial of 4.
    if (name.size() <= start + 5 || !is_verdict(name.c_str()))
        return std::nullopt;
    std::string serial = name.substr(start, name.size() - start - 5);
    if (!mqtt_agent::name_problem(serial).empty())
        return std::nullopt;
    return serial;
}

std::optional<std::string> Spool::read(const std::string& name) const
{
    const int fd = open((folder_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The size is tested before the next piece is appended, so a file of exactly MAX_RESULT
        // bytes passes and a huge one is given up after at most one buffer beyond the limit.
        if (n < 0 || text.size() > MAX_RESULT) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

void Spool::remove(const std::string& name) const
{
    unlink((folder_ + "/" + name).c_str());
}

std::string spool_add_verdict(const Spool& spool, const std::string& serial, const std::string& report)
{
    std::string body = report;
    // The report goes into the payload unquoted, so it must itself be a JSON value.
    while (!body.empty() && (body.back() == '\n' || body.back() == ' ' || body.back() == '\r'))
        body.pop_back();
    const std::string name = Spool::new_name(serial);
    const std::string payload = "{\"serial\":" + mqtt_agent::json_quoted(serial) + ",\"time\":\"" +
                                mqtt_agent::utc_time_text() + "\",\"id\":" + mqtt_agent::json_quoted(name) +
                                ",\"report\":" + body + "}";
    spool.add(name, payload);
    return name;
}
