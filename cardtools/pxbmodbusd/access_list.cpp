// SPDX-License-Identifier: MIT
#include "access_list.h"

#include "card_selection.h"

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

namespace {

// Turns --allow texts into AllowRule values and finds the one that governs a client address.
// parse_allow_rule checks each part of the text, and refuse throws for a part it cannot take.
// AccessList keeps the rules in the order given, and access_of scans them for an address with the
// same prefix_mask that parsing applied.
uint32_t prefix_mask(int prefix)
{
    // Prefix 0 needs its own case, since shifting a 32-bit value by 32 is undefined; 24 gives
    // 0xFFFFFF00.
    return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
}

[[noreturn]] void refuse(std::string_view text)
{
    throw std::invalid_argument("--allow " + quoted_value(text) +
                                " is not ADDR[/PREFIX][=read|=write] (e.g. 192.0.2.0/24=read)");
}

}  // namespace

AllowRule parse_allow_rule(std::string_view text)
{
    AllowRule rule;
    std::string_view rest = text;
    if (const std::size_t equals = rest.find('='); equals != std::string_view::npos) {
        const std::string_view level = rest.substr(equals + 1);
        if (level == "read")
            rule.access = Access::read;
        else if (level != "write")
            refuse(text);
        rest = rest.substr(0, equals);
    }
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = rest.substr(slash + 1);
        // At most two digits keep std::stoi in range, and a sign or blank is refused.
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            refuse(text);
        rule.prefix = std::stoi(std::string(digits));
        if (rule.prefix > 32)
            refuse(text);
        rest = rest.substr(0, slash);
    }
    in_addr address{};
    // inet_pton takes the dotted quad only (no "127.1", no leading zeros).
    if (rest.size() > 15 || inet_pton(AF_INET, std::string(rest).c_str(), &address) != 1)
        refuse(text);
    const uint32_t host_order = ntohl(address.s_addr);
    rule.network = host_order & prefix_mask(rule.prefix);
    if (rule.network != host_order)
        throw std::invalid_argument("--allow " + quoted_value(text) +
                                    ": the address has bits set past the prefix");
    return rule;
}

std::string allow_rule_text(const AllowRule& rule)
{
    char text[40];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u/%d=%s", rule.network >> 24, rule.network >> 16 & 0xFF,
                  rule.network >> 8 & 0xFF, rule.network & 0xFF, rule.prefix,
                  rule.access == Access::read ? "read" : "write");
    return text;
}

AccessList::AccessList(std::vector<AllowRule> rules) : rules_(std::move(rules))
{
    if (rules_.empty())
        rules_.push_back({0x7F000000, 8, Access::write});
}

std::optional<Access> AccessList::access_of(uint32_t address) const
{
    const AllowRule* best = nullptr;
    for (const AllowRule& rule : rules_) {
        if ((address & prefix_mask(rule.prefix)) == rule.network &&
            (best == nullptr || rule.prefix >= best->prefix))
            best = &rule;
    }
    if (best == nullptr)
        return std::nullopt;
    return best->access;
}
