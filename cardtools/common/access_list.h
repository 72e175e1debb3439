// SPDX-License-Identifier: MIT
// Who may talk to a service, by source address, IPv4 or IPv6:
// --allow CIDR[=read|=write] rules. The rule with the longest prefix that
// holds the address decides (a later rule with the same prefix replaces an
// earlier one); an address that no rule holds is refused. An IPv4 address
// is held as IPv6 holds it on a dual-stack socket (::ffff:a.b.c.d), and a
// client is matched by the rules of its own family only: an IPv4 rule
// holds an IPv4 client however it came, an IPv6 rule (::/0 too) never
// holds one. A rule written as ::ffff:a.b.c.d/96+N is the IPv4 rule
// a.b.c.d/N.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using NetAddress = std::array<uint8_t, 16>;

enum class Access { read, write };

// ::ffff:a.b.c.d for an IPv4 address in host byte order.
NetAddress mapped_ipv4(uint32_t address);
// Whether the address is an IPv4 one (::ffff:a.b.c.d).
bool is_ipv4(const NetAddress& address);

struct AllowRule {
    NetAddress network{};  // the host bits 0
    int prefix = 128;      // of the 128 bits (an IPv4 rule: 96 more than written)
    Access access = Access::write;
};

// "ADDR[/PREFIX][=read|=write]", ADDR an IPv4 or IPv6 address (no level:
// write). Throws std::invalid_argument whose what() is one line naming the
// value.
AllowRule parse_allow_rule(std::string_view text);

// "127.0.0.0/8=write", "::1/128=write"
std::string allow_rule_text(const AllowRule& rule);

class AccessList {
public:
    // With no rule given: loopback only (127.0.0.0/8 and ::1), read-write.
    explicit AccessList(std::vector<AllowRule> rules);
    // nullopt: refused.
    std::optional<Access> access_of(const NetAddress& address) const;
    const std::vector<AllowRule>& rules() const { return rules_; }
    // The rules as the first log line shows them: "127.0.0.0/8=write ::1/128=write".
    std::string rules_text() const;

private:
    std::vector<AllowRule> rules_;
};
