// SPDX-License-Identifier: MIT
// The result spool: one file per verdict in a folder, written whole and then
// renamed into place, named so that the names sort in the order the verdicts
// came ("r-<nanoseconds since 1970>-<pid>-<serial>.json"). The agent sends
// them in that order and deletes each once the broker has acknowledged it
// (QoS 1), so a verdict outlives a broker that is down, an agent that is not
// running and a reboot. The folder holds at most `limit` verdicts of at most
// MAX_RESULT bytes each; a verdict beyond is refused, never dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class Spool {
public:
    static constexpr std::size_t MAX_RESULT = 64 * 1024;
    static constexpr std::size_t DEFAULT_LIMIT = 10000;

    Spool(std::string folder, std::size_t limit) : folder_(std::move(folder)), limit_(limit) {}
    const std::string& folder() const { return folder_; }

    // Makes the folder (mode 0770) when it is missing. Throws
    // std::runtime_error.
    void make_folder() const;
    // A new verdict's file name (also its id in the payload).
    static std::string new_name(const std::string& serial);
    // Adds a verdict under a name of new_name. Throws std::runtime_error
    // (one line: full, too big, cannot write).
    void add(const std::string& name, const std::string& payload) const;
    // The verdicts waiting, oldest first (file names).
    std::vector<std::string> waiting() const;
    // A verdict's serial, from its file name.
    static std::optional<std::string> serial_of(const std::string& name);
    // A verdict's payload; nullopt when it is gone or unreadable.
    std::optional<std::string> read(const std::string& name) const;
    // Deletes a verdict that has been sent.
    void remove(const std::string& name) const;

private:
    std::string folder_;
    std::size_t limit_;
};

// Spools pxbtest's JSON verdict (report) for a serial number as the payload
// the agent sends: {"serial":..,"time":..,"id":..,"report":{...}}, the id
// being the file's name, the same in every copy a consumer may get. Returns
// the id. Throws std::runtime_error.
std::string spool_add_verdict(const Spool& spool, const std::string& serial, const std::string& report);
