// SPDX-License-Identifier: MIT
// The files around one run of a suite: its own temporary folder, and the
// small file helpers both emulator suites use.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace pxb::dos {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool executable(const std::filesystem::path& path)
{
    return ::access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path);
}

// A fresh folder under the temporary directory, pxb-TAG-XXXXXX, removed at
// the end unless the environment variable `keep` is set.
class TempDir {
public:
    TempDir(const char* tag, const char* keep) : keep_(keep)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string("pxb-") + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir()
    {
        if (std::getenv(keep_) == nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    const char* keep_;
    std::filesystem::path path_;
};

}  // namespace pxb::dos
