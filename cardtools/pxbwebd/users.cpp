// SPDX-License-Identifier: MIT
#include "users.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Called by load() and write_user() before they use a password hash. A repeated call does no harm:
// sodium_init gives 1 when the library is already started, and a negative number alone means
// failure.
void need_sodium()
{
    if (sodium_init() < 0)
        fail("libsodium cannot start");
}

// The whole file, opened without following a link at its last step; a file
// its group or others may use is refused before a byte is read.
std::optional<std::string> read_private_file(const std::string& path, bool must_exist)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; such a file then fails
    // the regular-file check below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is let pass for write_user(), which may be making the first one; a file
        // that exists but cannot be opened is an error for both callers.
        if (errno == ENOENT && !must_exist)
            return std::nullopt;
        fail("cannot read the users file " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    std::string text;
    // fail() throws, so the handler below closes the descriptor when one of these checks refuses
    // the file.
    try {
        // The checks are made on the open descriptor, not on the path, so they hold for the very
        // file that is then read.
        if (fstat(fd, &info) != 0)
            fail("cannot read the users file " + path + ": " + std::strerror(errno));
        if (!S_ISREG(info.st_mode))
            fail("the users file " + path + " is not a regular file");
        // With mode 0644 the masked value is 044, not zero, so the file is refused and the message
        // prints 6, 4 and 4.
        if (info.st_mode & 077)
            fail("the users file " + path + " may be used by its group or others (mode " +
                 std::to_string(info.st_mode >> 6 & 7) + std::to_string(info.st_mode >> 3 & 7) +
                 std::to_string(info.st_mode & 7) + "): chmod 600 " + path);
        if (info.st_size > (1 << 20))
            fail("the users file " + path + " is larger than 1 MiB");
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                fail("cannot read the users file " + path + ": " + std::strerror(errno));
            if (got == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
            // Counted again while reading, as the file may have grown since fstat.
            if (text.size() > (1u << 20))
                fail("the users file " + path + " is larger than 1 MiB");
        }
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return text;
}

std::vector<UserEntry> parse_entries(const std::string& path, const std::string& text)
{
    std::vector<UserEntry> entries;
    std::size_t at = 0;
    for (int line_number = 1; at < text.size(); ++line_number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // For a last line without a newline, at becomes the size plus 1, which ends the loop too.
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t first = line.find(':');
        // In "ann:viewer:HASH" first is 3 and second is 10, so the role below is the 6 characters
        // from position 4. Without the test, npos + 1 would wrap to 0 and the search would begin
        // at the start of the line.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        const std::string where = path + " line " + std::to_string(line_number);
        if (second == std::string::npos)
            fail(where + " is not USER:ROLE:HASH");
        UserEntry entry;
        entry.name = line.substr(0, first);
        const std::optional<Role> role = parse_role(line.substr(first + 1, second - first - 1));
        entry.hash = line.substr(second + 1);
        if (!valid_user_name(entry.name))
            fail(where + ": the user name must be 1-32 of A-Z a-z 0-9 . _ -");
        if (!role)
            fail(where + ": the role must be viewer or operator");
        // crypto_pwhash_STRBYTES counts the closing zero byte, so a string of that many characters
        // is already too long.
        if (entry.hash.size() >= crypto_pwhash_STRBYTES || entry.hash.rfind("$argon2id$", 0) != 0)
            fail(where + ": the hash is not one pxbwebd passwd writes");
        entry.role = *role;
        // check() and role_of() rely on a name being in the list once at most.
        for (const UserEntry& other : entries)
            if (other.name == entry.name)
                fail(where + ": the user " + entry.name + " is given twice");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Made once: checked in place of a user who is not in the file.
const std::string& stand_in_hash()
{
    static const std::string hash = [] {
        char made[crypto_pwhash_STRBYTES];
        const char word[] = "no such user";
        if (crypto_pwhash_str(made, word, sizeof word - 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            fail("cannot make a password hash: out of memory");
        return std::string(made);
    }();
    return hash;
}

}  // namespace

const char* role_name(Role role)
{
    return role == Role::operator_ ? "operator" : "viewer";
}

std::optional<Role> parse_role(std::string_view text)
{
    if (text == "viewer")
        return Role::viewer;
    if (text == "operator")
        return Role::operator_;
    return std::nullopt;
}

bool valid_user_name(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

Users Users::load(const std::string& path)
{
    need_sodium();
    Users users;
    // With must_exist true a missing file throws, so the optional holds a text here.
    users.entries_ = parse_entries(path, *read_private_file(path, true));
    // Made now, so that the first log-in with an unknown name does not take the extra time of
    // making it, and so that a lack of memory shows at load.
    stand_in_hash();
    return users;
}

std::optional<Role> Users::role_of(std::string_view user) const
{
    for (const UserEntry& entry : entries_)
        if (entry.name == user)
            return entry.role;
    return std::nullopt;
}

std::optional<Role> Users::check(std::string_view user, std::string_view password) const
{
    const UserEntry* found = nullptr;
    for (const UserEntry& entry : entries_)
        if (entry.name == user)
            found = &entry;
    const std::string& hash = found ? found->hash : stand_in_hash();
    const bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    if (found == nullptr || !matches)
        return std::nullopt;
    return found->role;
}

void write_user(const std::string& path, const std::string& user, Role role, std::string_view password)
{
    need_sodium();
    if (!valid_user_name(user))
        fail("the user name " + user + " is not 1-32 of A-Z a-z 0-9 . _ -");
    const std::optional<std::string> old = read_private_file(path, false);
    // Run for its exceptions alone: a file with a bad line is left as it is instead of being
    // rewritten.
    if (old)
        parse_entries(path, *old);
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        fail("cannot make a password hash: out of memory");
    // The other lines as they were, comments too; the user's own in its place.
    std::string text;
    bool placed = false;
    const std::string entry = user + ":" + role_name(role) + ":" + hash + "\n";
    std::size_t at = 0;
    while (old && at < old->size()) {
        std::size_t end = old->find('\n', at);
        end = end == std::string::npos ? old->size() : end + 1;
        std::string line = old->substr(at, end - at);
        at = end;
        // The colon in the prefix keeps "ann" from taking the line of "anna". A comment line
        // cannot match, since '#' is not allowed in a user name.
        if (line.rfind(user + ":", 0) == 0) {
            line = placed ? "" : entry;
            placed = true;
        } else if (line.back() != '\n') {
            // Without this, a last line with no newline would run into the entry added after it.
            line += '\n';
        }
        text += line;
    }
    if (!placed)
        text += entry;
    // In the same directory as the users file, so that the rename stays within one filesystem and
    // replaces the old file in one step.
    const std::string temporary = path + ".new";
    // O_EXCL makes this name a lock as well: a second writer gets EEXIST instead of writing into
    // the same file.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail("cannot write " + temporary + ": " + std::strerror(errno) +
             (errno == EEXIST ? " (another pxbwebd passwd is writing, or one was stopped: remove it)" : ""));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // Kept before fsync and close can set errno anew.
    const int error = written < text.size() ? errno : 0;
    const bool synced = written == text.size() && fsync(fd) == 0;
    // close stands first so that it runs whether or not the writing worked. The rename is reached
    // only with the whole text written, synced and closed; otherwise the old users file stays as
    // it was.
    if (close(fd) != 0 || !synced || rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = error ? error : errno;
        unlink(temporary.c_str());
        fail("cannot write the users file " + path + ": " + std::strerror(why ? why : EIO));
    }
}
