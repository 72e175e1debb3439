// SPDX-License-Identifier: MIT
// A report file written whole or not at all: the text goes to a new file
// beside the report, which is renamed over it once every byte is on disk.
// A crash leaves the old report (or none), never half of one, and nothing is
// written through a symbolic link or into a FIFO or device.
#pragma once

#include <string>
#include <string_view>

class ReportFile {
public:
    // Checks where the report goes and makes the file that will become it.
    // Throws std::runtime_error (one line naming the path) when the report
    // cannot be written there: a missing or read-only folder, a symbolic
    // link, or anything but a regular file under the name.
    explicit ReportFile(std::string path);
    // Removes the new file unless it has become the report.
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Writes the text and puts it in place. Throws std::runtime_error.
    void commit(std::string_view text);

private:
    [[noreturn]] void fail(const std::string& why, int error);

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};
