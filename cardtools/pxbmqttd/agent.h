// SPDX-License-Identifier: MIT
// The agent: one card on one MQTT broker, in one thread and one poll() loop
// over the broker's socket, the card's change descriptor, the result spool's
// folder and the stop signals. State goes out retained, QoS 1, under
// <prefix>/<station>/<card>/; commands come in under set/ and cmd/, each
// checked before the card is touched and answered on the request's response
// topic (MQTT 5) or on reply.
#pragma once

#include "card_side.h"
#include "log_lines.h"  // the agent logs by log_line(): a flood is counted, not written out
#include "spool.h"

#include <cstdint>
#include <string>

struct AgentOptions {
    std::string host = "127.0.0.1";
    int port = 1883;
    bool tls = false;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string user;      // from --password-file
    std::string password;  // from --password-file
    std::string base;      // "<prefix>/<station>/<card>"
    std::string client_id;
    int keepalive_s = 30;
    int reconnect_max_s = 30;
    int min_interval_ms = 0;
    int refresh_s = 60;           // 0: never
    int watchdog_ms = 0;          // connection to the broker lost for MS: outputs to 0
    int command_watchdog_ms = 0;  // no command for MS: outputs to 0
    bool read_only = false;
    bool safe_stop = false;
    std::string sparkplug_group;   // --sparkplug: Sparkplug B instead of the state topics and set/
    std::string sparkplug_edge;    // the edge node (the station)
    std::string sparkplug_device;  // the device (the card's name)
    std::string pxbtest = "pxbtest";
    std::string card_label;  // for pxbtest --card
};

class Agent {
public:
    Agent(const AgentOptions& options, CardSide& card, const Spool& spool);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Runs until SIGTERM or SIGINT (blocked in every thread before); the
    // exit status.
    int run();

private:
    struct Impl;
    Impl* impl_;
};
