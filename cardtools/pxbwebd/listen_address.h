// SPDX-License-Identifier: MIT
// Where pxbwebd listens, an address and port ("127.0.0.1:8342",
// "[::1]:8342"), and the addresses of its peers. Who may connect is the
// access list's (access_list.h).
#pragma once

#include "access_list.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

// An address as 16 bytes: IPv4 as ::ffff:a.b.c.d.
struct Address {
    NetAddress bytes{};
    bool v4 = true;
};

struct Endpoint {
    Address address;
    uint16_t port = 0;
};

// "ADDR:PORT" or "[ADDR6]:PORT". Throws std::invalid_argument, one line.
Endpoint parse_endpoint(std::string_view text);
std::string endpoint_text(const Endpoint& endpoint);
// 127.0.0.0/8 or ::1.
bool is_loopback(const Address& address);
// The address of a peer as accept() gave it; nullopt for another family.
std::optional<Address> address_of(const sockaddr_storage& peer);
std::string address_text(const Address& address);
