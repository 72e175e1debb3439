// SPDX-License-Identifier: MIT
// The agent's Sparkplug B face, as plain functions and one state-keeping
// class over bytes (no broker, no card), for the agent and the fuzz target:
// the station is the edge node, the card its one device. Payloads are the
// Sparkplug B protobuf (sparkplug_b.proto, packed by protobuf-c).
//
// Metrics, with aliases fixed for good (a host may keep them):
//   node:   Node Control/Rebirth (1, Boolean, false; true in an NCMD asks
//           for the births again), bdSeq (2, UInt64)
//   device: Card/State (10, String: answering, absent, lost), Card/Faults
//           (11, String: a simulated card's faults as a JSON list),
//           Inputs/Word (12, UInt16), Inputs/DI0-DI15 (20-35, Boolean),
//           Outputs/Word (40, UInt16, writable),
//           DA/N/Code (50+3N, UInt16, writable), and by the channel's jumper
//           DA/N/Volts (51+3N, Float, writable) or DA/N/mA (52+3N, Float,
//           writable).
// A value that is not known (a card that does not answer, a real card's
// outputs before a first write) goes out as is_null.
#pragma once

#include "card_facts.h"
#include "da_range.h"
#include "payload.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sparkplug {

// The longest NCMD or DCMD payload decoded; a longer one is refused unread.
constexpr std::size_t MAX_COMMAND = 64 * 1024;

// What the agent knows of its card, as a device's metrics show it.
struct DeviceState {
    std::string state = "lost";  // answering, absent, lost
    std::string faults = "[]";
    std::optional<uint16_t> inputs;
    uint64_t inputs_ms = 0;  // when the inputs were first seen so, ms since 1970
    std::optional<uint16_t> outputs;
    std::array<std::optional<uint16_t>, card_facts::DA_CHANNELS> da{};
    std::array<card_facts::DaRange, card_facts::DA_CHANNELS> ranges{};
};

// One write a DCMD asks for, to be checked as every command is.
struct Write {
    std::string metric;                                                  // its name, for the log line
    mqtt_agent::CommandTarget target = mqtt_agent::CommandTarget::word;  // word or da
    int channel = 0;
    mqtt_agent::CommandValue value;
};

struct NodeCommand {
    bool rebirth = false;
    std::vector<std::string> ignored;  // metrics the agent does not take
};

// An NCMD payload: whether it asks for a rebirth; or why it is none.
std::variant<NodeCommand, std::string> decode_node_command(std::string_view payload);
// A DCMD payload: its writes in order (at least one); or why it is none. A
// metric is known by its name, else by its alias; a read-only metric, an
// unknown one, a value of the wrong kind or none refuse the whole payload.
std::variant<std::vector<Write>, std::string> decode_device_command(std::string_view payload);

// The edge node's topics, sequence numbers and what it last said of its
// device.
class Node {
public:
    Node(std::string group, std::string edge, std::string device);

    // spBv1.0/GROUP/TYPE/EDGE (NBIRTH, NDEATH, NDATA, NCMD).
    std::string node_topic(std::string_view type) const;
    // spBv1.0/GROUP/TYPE/EDGE/DEVICE (DBIRTH, DDEATH, DDATA, DCMD).
    std::string device_topic(std::string_view type) const;

    // A new MQTT session: bdSeq moves on (0 the first time, 255 then 0),
    // and the NDEATH for its will, timed when the session begins.
    std::string new_session(uint64_t now_ms);
    uint64_t bd_seq() const { return bd_seq_; }
    // NDEATH with this session's bdSeq.
    std::string node_death(uint64_t now_ms) const;

    // NBIRTH (seq 0) and DBIRTH (the next seq): every metric, named and
    // aliased, with its data type.
    std::string node_birth(uint64_t now_ms);
    std::string device_birth(const DeviceState& state, uint64_t now_ms);
    // Whether the device's metrics are other ones than its birth named (a
    // jumper moved: Volts for mA): a DBIRTH is due instead of a DDATA.
    bool needs_device_birth(const DeviceState& state) const;
    // DDATA with the metrics whose value differs from the one said last
    // (by alias, with their timestamps); none when nothing changed.
    std::optional<std::string> device_data(const DeviceState& state, uint64_t now_ms);
    std::string device_death(uint64_t now_ms);

    struct Metric;  // sparkplug.cpp's

private:
    uint64_t next_seq();

    std::string group_;
    std::string edge_;
    std::string device_;
    uint64_t bd_seq_ = 255;  // the first session makes it 0
    uint64_t seq_ = 0;
    bool born_ = false;
    std::vector<uint64_t> born_aliases_;
    std::vector<std::string> said_;  // each device metric's value as said last, by birth order
};

}  // namespace sparkplug
