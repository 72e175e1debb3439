// SPDX-License-Identifier: MIT
// Who may talk to the server, by IPv4 source address: --allow CIDR[=read|=write]
// rules. The rule with the longest prefix that holds the address decides (a
// later rule with the same prefix replaces an earlier one); an address that
// no rule holds is refused.
#pragma once

#include "register_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AllowRule {
    uint32_t network = 0;  // host byte order, the host bits 0
    int prefix = 32;
    Access access = Access::write;
};

// "ADDR[/PREFIX][=read|=write]" (no level: write). Throws
// std::invalid_argument whose what() is one line naming the value.
AllowRule parse_allow_rule(std::string_view text);

// "127.0.0.0/8=write"
std::string allow_rule_text(const AllowRule& rule);

class AccessList {
public:
    // With no rule given: loopback (127.0.0.0/8) only, read-write.
    explicit AccessList(std::vector<AllowRule> rules);
    // nullopt: refused. address in host byte order.
    std::optional<Access> access_of(uint32_t address) const;
    const std::vector<AllowRule>& rules() const { return rules_; }

private:
    std::vector<AllowRule> rules_;
};
