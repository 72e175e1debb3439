// SPDX-License-Identifier: MIT
// Where pxbwebd listens and who may connect: an address and port
// ("127.0.0.1:8342", "[::1]:8342"), and --allow CIDR[=read|=write] rules over
// IPv4 and IPv6 source addresses. The rule with the longest prefix that
// holds the address decides (a later one with the same prefix replaces an
// earlier one); an address no rule holds is refused. An IPv4 client on an
// IPv6 socket (::ffff:a.b.c.d) is matched as its IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

enum class Level { read, write };

// An address as 16 bytes: IPv4 as ::ffff:a.b.c.d.
struct Address {
    std::array<uint8_t, 16> bytes{};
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

struct AllowRule {
    Address network;
    int prefix = 32;  // of the address's own family: 0-32 or 0-128
    Level level = Level::write;
};

// "ADDR[/PREFIX][=read|=write]". Throws std::invalid_argument, one line.
AllowRule parse_allow_rule(std::string_view text);
std::string allow_rule_text(const AllowRule& rule);

class AccessList {
public:
    // With no rule given: loopback (127.0.0.0/8, ::1) only, read-write.
    explicit AccessList(std::vector<AllowRule> rules);
    std::optional<Level> level_of(const Address& address) const;
    const std::vector<AllowRule>& rules() const { return rules_; }

private:
    std::vector<AllowRule> rules_;
};
