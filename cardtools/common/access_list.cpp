// SPDX-License-Identifier: MIT
#include "access_list.h"

#include "value_text.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Turns --allow texts into rules and finds the rule that decides for a client's address. Both
// families share one 16-byte form, with IPv4 mapped under ::ffff:0:0/96, so a prefix counts bits
// of 128: parsing adds 96 to an IPv4 prefix and printing takes it off again. A parsed rule has no
// bits set past its prefix. AccessList keeps the rules in the order given, which access_of needs
// to settle ties.
[[noreturn]] void refuse(std::string_view text)
{
    throw std::invalid_argument(
        "--allow " + quoted_value(text) +
        " is not ADDR[/PREFIX][=read|=write] (e.g. 192.0.2.0/24=read, 2001:db8::/32)");
}

// Whether the first prefix bits of a and b agree.
bool same_prefix(const NetAddress& a, const NetAddress& b, int prefix)
{
    // Bits count from the top of byte 0: bit 10 is byte 1, mask 0x80 >> 2 = 0x20. Prefix 0
    // compares nothing and agrees with every address.
    for (int bit = 0; bit < prefix; ++bit) {
        const int byte = bit / 8;
        const int mask = 0x80 >> (bit % 8);
        if ((a[byte] & mask) != (b[byte] & mask))
            return false;
    }
    return true;
}

// An IPv4 rule: one inside ::ffff:0:0/96 (its prefix is 96 or more, as
// the bits of ffff past a shorter one would be host bits).
bool ipv4_rule(const AllowRule& rule)
{
    return is_ipv4(rule.network);
}

bool host_bits_zero(const NetAddress& address, int prefix)
{
    // A prefix of 128 leaves no host bits, so the loop does not run and a single address passes.
    for (int bit = prefix; bit < 128; ++bit)
        if (address[bit / 8] & (0x80 >> (bit % 8)))
            return false;
    return true;
}

}  // namespace

NetAddress mapped_ipv4(uint32_t address)
{
    NetAddress mapped{};
    mapped[10] = mapped[11] = 0xFF;
    // The top byte goes first: 0x7F000001 fills bytes 12 to 15 with 127, 0, 0, 1.
    for (int i = 0; i < 4; ++i)
        mapped[12 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    return mapped;
}

bool is_ipv4(const NetAddress& address)
{
    static const NetAddress prefix = mapped_ipv4(0);
    return std::memcmp(address.data(), prefix.data(), 12) == 0;
}

AllowRule parse_allow_rule(std::string_view text)
{
    AllowRule rule;
    std::string_view rest = text;
    // The level is cut off first, then the prefix, so that what remains is the bare address.
    // Without "=" the rule keeps its default, write.
    if (const std::size_t equals = rest.find('='); equals != std::string_view::npos) {
        const std::string_view level = rest.substr(equals + 1);
        if (level == "read")
            rule.access = Access::read;
        else if (level != "write")
            refuse(text);
        rest = rest.substr(0, equals);
    }
    std::optional<int> prefix;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = rest.substr(slash + 1);
        // Three digits at most keep stoi within int; 999 passes here and is refused by the range
        // check of its family below.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            refuse(text);
        prefix = std::stoi(std::string(digits));
        rest = rest.substr(0, slash);
    }
    // inet_pton takes the dotted quad only (no "127.1", no leading zeros),
    // and IPv6 in its text forms (no brackets, no zone).
    if (rest.size() > 45)
        refuse(text);
    const std::string address(rest);
    if (address.find(':') == std::string::npos) {
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) != 1 || prefix.value_or(32) > 32)
            refuse(text);
        rule.network = mapped_ipv4(ntohl(v4.s_addr));
        // A written /24 is held as 120; no prefix at all gives 128, a single host.
        rule.prefix = 96 + prefix.value_or(32);
    } else {
        in6_addr v6{};
        if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || prefix.value_or(128) > 128)
            refuse(text);
        std::memcpy(rule.network.data(), v6.s6_addr, 16);
        rule.prefix = prefix.value_or(128);
    }
    if (!host_bits_zero(rule.network, rule.prefix))
        throw std::invalid_argument("--allow " + quoted_value(text) +
                                    ": the address has bits set past the prefix");
    return rule;
}

std::string allow_rule_text(const AllowRule& rule)
{
    char text[INET6_ADDRSTRLEN + 16];
    const char* level = rule.access == Access::read ? "read" : "write";
    if (ipv4_rule(rule)) {
        const NetAddress& n = rule.network;
        std::snprintf(text, sizeof text, "%u.%u.%u.%u/%d=%s", n[12], n[13], n[14], n[15], rule.prefix - 96,
                      level);
        return text;
    }
    char address[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, rule.network.data(), address, sizeof address);
    std::snprintf(text, sizeof text, "%s/%d=%s", address, rule.prefix, level);
    return text;
}

AccessList::AccessList(std::vector<AllowRule> rules) : rules_(std::move(rules))
{
    if (rules_.empty()) {
        rules_.push_back({mapped_ipv4(0x7F000000), 96 + 8, Access::write});
        NetAddress loopback{};
        loopback[15] = 1;
        rules_.push_back({loopback, 128, Access::write});
    }
}

std::string AccessList::rules_text() const
{
    std::string text;
    for (const AllowRule& rule : rules_)
        text.append(text.empty() ? "" : " ").append(allow_rule_text(rule));
    return text;
}

std::optional<Access> AccessList::access_of(const NetAddress& address) const
{
    const AllowRule* best = nullptr;
    for (const AllowRule& rule : rules_) {
        if (ipv4_rule(rule) == is_ipv4(address) && same_prefix(address, rule.network, rule.prefix) &&
            (best == nullptr || rule.prefix >= best->prefix))
            best = &rule;
    }
    if (best == nullptr)
        return std::nullopt;
    return best->access;
}
