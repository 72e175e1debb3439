// SPDX-License-Identifier: MIT
// Who may log in to pxbwebd: a users file of lines "USER:ROLE:HASH" (ROLE
// viewer or operator; HASH libsodium's crypto_pwhash_str, Argon2id), '#'
// lines and empty lines ignored. The file holds password hashes: one that
// its group or others may read or write is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Role { viewer, operator_ };

const char* role_name(Role role);
std::optional<Role> parse_role(std::string_view text);

// 1-32 of A-Z a-z 0-9 . _ -
bool valid_user_name(std::string_view name);

struct UserEntry {
    std::string name;
    Role role = Role::viewer;
    std::string hash;
};

class Users {
public:
    // Reads the file. Throws std::runtime_error, one line naming the file
    // (and its line), for a file that cannot be read, that others may read
    // or write, or a line that is not an entry.
    static Users load(const std::string& path);

    // The user's role when the password is theirs. A user not in the file
    // costs the same time as a wrong password.
    std::optional<Role> check(std::string_view user, std::string_view password) const;
    std::optional<Role> role_of(std::string_view user) const;
    const std::vector<UserEntry>& entries() const { return entries_; }

private:
    std::vector<UserEntry> entries_;
};

// Writes USER's entry (added, or in place of the one there) into the users
// file at path, made with mode 0600 if missing; the file is replaced whole
// (a new file renamed over it), so that a reader never sees half of it.
// Throws std::runtime_error, one line.
void write_user(const std::string& path, const std::string& user, Role role, std::string_view password);
