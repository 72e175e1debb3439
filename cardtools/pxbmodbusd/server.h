// SPDX-License-Identifier: MIT
// The server's poll loop: one thread, every socket non-blocking, so that no
// client can hold up another. Each client's bytes are gathered until a whole
// request is there (requests may come in pieces, or several in one piece),
// then carried out and answered at once.
#pragma once

#include "access_list.h"
#include "log_lines.h"
#include "register_map.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/socket.h>

struct ServerLimits {
    int max_clients = 16;
    int idle_timeout_s = 60;  // 0: never
    int watchdog_ms = 0;      // 0: off
    // What keeps the watchdog from tripping: the writes carried out for a
    // client allowed to write, from the first on (false); or any request,
    // from the start (true).
    bool watchdog_fed_by_any = false;
    bool read_only = false;
};

// Ends run() from outside (SIGTERM, SIGINT); SIGHUP only logs.
class Server {
public:
    // listen_socket: bound and listening, non-blocking; the server owns it.
    Server(int listen_socket, const AccessList& access, const ServerLimits& limits, RegisterMap& map);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until SIGTERM or SIGINT; the signals must be blocked in every
    // thread before. Returns the exit status.
    int run();

private:
    struct Client;
    void accept_clients(int64_t now);
    // False when the client is to be closed (reason set).
    bool read_from(Client& client, int64_t now, std::string& reason);
    bool serve_requests(Client& client, int64_t now, std::string& reason);
    void close_client(std::size_t index, const std::string& reason);
    void check_watchdog(int64_t now);
    void feed_watchdog(const Client& client, const Outcome& outcome, int64_t now);
    void set_watchdog(WatchdogState state);
    int poll_timeout(int64_t now, int log_due_ms) const;
    bool take_signal();
    void note_card(const Outcome& outcome);

    int listen_socket_;
    int signal_fd_ = -1;
    AccessList access_;
    ServerLimits limits_;
    RegisterMap& map_;
    std::vector<Client> clients_;
    int64_t last_feed_ms_ = 0;  // the watchdog's: the last request that fed it, or its last try
    int64_t accept_again_ms_ = 0;
    WatchdogState watchdog_ = WatchdogState::off;
    bool card_failing_ = false;
    bool inputs_all_high_ = false;
    bool stopping_ = false;
};

// "127.0.0.1:1502"
// "127.0.0.1:1502", "[::1]:1502"
std::string endpoint_text(const NetAddress& address, uint16_t port);

// The address and port of a socket address of either family.
NetAddress address_of(const sockaddr_storage& where, uint16_t* port);
