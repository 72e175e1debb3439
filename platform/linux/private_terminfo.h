// SPDX-License-Identifier: MIT
// A private copy of the terminal's compiled terminfo entry without the
// alternate-screen strings (smcup/rmcup), so that the PC's last screen stays
// in the terminal when a program ends. ncurses offers no switch for this.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class PrivateTerminfo {
public:
    // Copies the entry of `term`; no copy when none is found or it cannot be
    // read (then the caller goes on with the system's entry).
    explicit PrivateTerminfo(const std::string& term);
    ~PrivateTerminfo();
    PrivateTerminfo(const PrivateTerminfo&) = delete;
    PrivateTerminfo& operator=(const PrivateTerminfo&) = delete;

    bool ready() const { return !dir_.empty(); }
    // The directory to name in TERMINFO while the terminal is opened.
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The compiled entry with smcup and rmcup marked absent, or nothing when the
// bytes are not a compiled terminfo entry.
std::optional<std::string> without_alternate_screen(std::string entry);
