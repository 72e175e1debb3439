// SPDX-License-Identifier: MIT
// A recorder on the port bus, for unit tests (the pxb_portbus_recording
// library). A test program that must not open the card PXB7342_CARD names
// puts a backend on the bus before its first port access (see
// host_use_port_backend, and tests/support/empty_bus_main.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

struct PortAccess {
    enum Direction : char { read = 'R', write = 'W' };
    Direction direction = read;
    uint16_t port = 0;
    uint8_t value = 0;  // written, or the answer given to a read
    bool operator==(const PortAccess&) const = default;
};

// "R 0x2CF 0xA5", "W 0x2CA 0x0F".
std::ostream& operator<<(std::ostream& out, const PortAccess& access);

// While it lives, every port_in/port_out of the process goes to it and is
// kept in order. Reads are answered by the answer function, 0xFF (an empty
// bus) without one. One at a time; the destructor puts back the backend it
// replaced.
class RecordingBus {
public:
    using Answer = std::function<uint8_t(uint16_t port)>;

    explicit RecordingBus(Answer answer = {});
    ~RecordingBus();
    RecordingBus(const RecordingBus&) = delete;
    RecordingBus& operator=(const RecordingBus&) = delete;

    const std::vector<PortAccess>& accesses() const { return accesses_; }
    // The accesses so far; the record starts again empty.
    std::vector<PortAccess> take();
    void answer_reads(Answer answer) { answer_ = std::move(answer); }

private:
    static uint8_t read(uint16_t port);
    static void write(uint16_t port, uint8_t value);

    Answer answer_;
    std::vector<PortAccess> accesses_;
};
