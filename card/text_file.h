// SPDX-License-Identifier: MIT
// Small text files the system keeps (/proc, /sys), read with plain read(2):
// the C++ file streams would bring their locale machinery into every start
// of the shell tools, for a line or two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What is left to read from `fd`, up to `limit` bytes; nothing, with errno
// set, when a read fails. The descriptor stays open.
std::optional<std::string> read_text(int fd, std::size_t limit = SIZE_MAX);

// The whole file, up to `limit` bytes; nothing when it cannot be opened or
// read.
std::optional<std::string> read_text_file(const std::string& path, std::size_t limit = 64 * 1024);

// The file's first line, without its newline.
std::optional<std::string> first_line_of(const std::string& path);
