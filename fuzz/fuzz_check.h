// SPDX-License-Identifier: MIT
// What a fuzz target does when an invariant fails: says which, and aborts,
// so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

[[noreturn]] inline void invariant_failed(const std::string& what)
{
    std::fprintf(stderr, "fuzz invariant failed: %s\n", what.c_str());
    std::abort();
}

// Bytes as a C string literal would show them (the first 200).
inline std::string quoted(std::string_view bytes)
{
    std::string text = "\"";
    for (unsigned char c : bytes.substr(0, 200)) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text + (bytes.size() > 200 ? "\"..." : "\"");
}
