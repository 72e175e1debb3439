// SPDX-License-Identifier: MIT
#include "recording_bus.h"

#include "host.h"
#include "port_bus.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <utility>

namespace {

// The backend functions are static and get no object, so they reach the living recorder through
// this pointer.
RecordingBus* recorder = nullptr;
PortBackend replaced;

}  // namespace

std::ostream& operator<<(std::ostream& out, const PortAccess& access)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c 0x%03X 0x%02X", static_cast<char>(access.direction), access.port,
                  access.value);
    return out << text;
}

RecordingBus::RecordingBus(Answer answer) : answer_(std::move(answer))
{
    // A second recorder would take over this pointer while the first still lives, so the program
    // aborts before the bus is touched.
    if (recorder) {
        std::fputs("RecordingBus: only one recorder at a time\n", stderr);
        std::abort();
    }
    recorder = this;
    replaced = host_use_port_backend({read, write});
}

RecordingBus::~RecordingBus()
{
    // The old backend goes back before the pointer is cleared, so no port access can reach read or
    // write with a null recorder.
    host_use_port_backend(replaced);
    recorder = nullptr;
}

std::vector<PortAccess> RecordingBus::take()
{
    return std::exchange(accesses_, {});
}

uint8_t RecordingBus::read(uint16_t port)
{
    uint8_t value = recorder->answer_ ? recorder->answer_(port) : 0xFF;
    recorder->accesses_.push_back({PortAccess::read, port, value});
    return value;
}

void RecordingBus::write(uint16_t port, uint8_t value)
{
    recorder->accesses_.push_back({PortAccess::write, port, value});
}
