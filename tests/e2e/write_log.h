// SPDX-License-Identifier: MIT
// The writes a program under test makes to its terminal, logged by the
// preloaded write (terminal_writes.c, whose path the test gets as
// PXB_TERMINAL_WRITES) into a file of the test's own: one line with the
// count of bytes per write, then, when asked for, the bytes.
#pragma once

#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace pxb::e2e {

struct WriteLog {
    explicit WriteLog(bool with_bytes = false) : with_bytes(with_bytes) {}
    ~WriteLog() { ::unlink(path.c_str()); }
    WriteLog(const WriteLog&) = delete;
    WriteLog& operator=(const WriteLog&) = delete;

    // The environment that makes a program log its writes here.
    std::vector<std::pair<std::string, std::string>> env() const
    {
        // Under AddressSanitizer the preloaded library comes before its
        // runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {{"LD_PRELOAD", PXB_TERMINAL_WRITES},
                {"PXB_TEST_WRITE_LOG", path},
                {"PXB_TEST_WRITE_LOG_BYTES", with_bytes ? "1" : "0"},
                {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    }

    // The writes logged so far, in order: their bytes (empty without them).
    std::vector<std::string> writes() const
    {
        std::ifstream in(path, std::ios::binary);
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::string> writes;
        for (size_t at = 0; at < log.size();) {
            const size_t end = log.find('\n', at);
            if (end == std::string::npos)
                break;
            const long count = std::strtol(log.c_str() + at, nullptr, 10);
            at = end + 1;
            const size_t bytes = with_bytes && count > 0 ? size_t(count) : 0;
            writes.push_back(log.substr(at, bytes));
            at += bytes;
        }
        return writes;
    }
    int count() const { return int(writes().size()); }

    bool with_bytes;
    std::string path = "/tmp/pxb-terminal-writes-" + std::to_string(getpid()) + "-" + unique_card_name();
};

}  // namespace pxb::e2e
