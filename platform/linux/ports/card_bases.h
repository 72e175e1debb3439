// SPDX-License-Identifier: MIT
// Where a program that holds a privilege its user does not have may look
// for the real card. Such a program (a setuid or setgid copy, a copy with
// file capabilities, or one started through sudo by a user other than root)
// takes the base address only from a file that root keeps: its caller could
// otherwise point the card's sixteen ports at any other device of the PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file: root's own, set at build time (PXB_BASES_FILE), never from the
// environment.
extern const char* const CARD_BASES_FILE;

// Whether the process runs with more privilege than the user who started it
// (the kernel's secure-execution mode, or sudo by another user than root).
bool started_with_borrowed_privilege();

// The bases a file's text lists, one "base ADDR" line each ("#" starts a
// comment). Throws std::runtime_error naming the line of anything else.
std::vector<uint16_t> parse_card_bases(std::string_view text, const std::string& path);

// The bases the file at path lists, nullopt when there is no such file.
// The file is trusted as sudo trusts its own: a regular file (not a
// symbolic link) of root that neither its group nor others may write, in
// folders of root that neither their group nor others may write. Throws
// std::runtime_error (one line) for a file that fails these or cannot be read.
std::optional<std::vector<uint16_t>> read_card_bases(const std::string& path);

// Ends with std::runtime_error (one line) unless this process may use the
// card at base: any base for a process with no borrowed privilege, else a
// base that CARD_BASES_FILE lists (0x2C0 alone without the file).
void check_card_base(uint16_t base);
