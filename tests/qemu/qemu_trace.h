// SPDX-License-Identifier: MIT
// QEMU's trace of memory-region accesses (-trace memory_region_ops_*), read
// line by line as QEMU writes it.
#pragma once

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace pxb::qemu {

// One line such as
// "memory_region_ops_write cpu 0 mr 0x... addr 0x2c0 value 0xf size 1 name 'io'".
struct TraceAccess {
    bool write = false;
    unsigned long addr = 0;
    unsigned long long value = 0;
    std::string_view region;  // what follows " name ", quotes and all: 'io'
};

inline std::optional<TraceAccess> trace_access(std::string_view line)
{
    bool write = line.starts_with("memory_region_ops_write ");
    if (!write && !line.starts_with("memory_region_ops_read "))
        return std::nullopt;
    size_t addr = line.find(" addr 0x");
    size_t value = line.find(" value 0x");
    size_t name = line.rfind(" name ");
    if (addr == std::string_view::npos || value == std::string_view::npos || name == std::string_view::npos)
        return std::nullopt;
    return TraceAccess{write, std::strtoul(std::string(line.substr(addr + 8, 8)).c_str(), nullptr, 16),
                       std::strtoull(std::string(line.substr(value + 9, 18)).c_str(), nullptr, 16),
                       line.substr(name + 6)};
}

// Calls take(line) for each line read from FD up to its end of file, the
// last one also without its newline.
template <typename Take>
void read_lines(int fd, Take take)
{
    std::string pending;
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk.data(), static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            take(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
    }
    if (!pending.empty())
        take(std::string_view(pending));
}

}  // namespace pxb::qemu
