// SPDX-License-Identifier: MIT
#include "address_rules.h"

#include "card_selection.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// The first 12 of the 16 bytes of an IPv4 address held as ::ffff:a.b.c.d; the four octets follow
// from byte 12.
constexpr uint8_t V4_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Tries IPv4 first, then IPv6. A mapped address written out as ::ffff:a.b.c.d parses as IPv6 and
// keeps v4 false, unlike in address_of, where the same bytes from a peer count as IPv4.
std::optional<Address> parse_address(std::string_view text)
{
    Address address;
    // inet_pton needs a terminated string, which a string_view does not promise. The copy is
    // bounded, and 45 characters is the longest text form of an IPv6 address.
    const std::string copy(text.substr(0, 64));
    if (text.size() > 45)
        return std::nullopt;
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        std::memcpy(address.bytes.data(), V4_PREFIX, 12);
        std::memcpy(address.bytes.data() + 12, &v4, 4);
        return address;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
        std::memcpy(address.bytes.data(), &v6, 16);
        address.v4 = false;
        return address;
    }
    return std::nullopt;
}

// Whether the first `bits` bits (of the family's own bits) of a and b agree.
bool same_prefix(const Address& a, const Address& b, int prefix)
{
    // An IPv4 prefix counts from the first octet, which lies 96 bits in: /24 compares 120 bits.
    // Only a's family is looked at, so the caller must make sure that both are of the same one.
    const int bits = a.v4 ? 96 + prefix : prefix;
    for (int i = 0; i < bits; ++i) {
        const int byte = i / 8;
        const int mask = 0x80 >> (i % 8);
        if ((a.bytes[byte] & mask) != (b.bytes[byte] & mask))
            return false;
    }
    return true;
}

[[noreturn]] void refuse_rule(std::string_view text)
{
    throw std::invalid_argument("--allow " + quoted_value(text) +
                                " is not ADDR[/PREFIX][=read|=write] (e.g. 192.0.2.0/24=read or "
                                "2001:db8::/32)");
}

}  // namespace

// Splits at the last colon, checks both halves and throws on any mismatch, quoting the whole text.
// Port 0 is accepted.
Endpoint parse_endpoint(std::string_view text)
{
    const auto refuse = [&] {
        throw std::invalid_argument("--listen " + quoted_value(text) +
                                    " is not ADDR:PORT (IPv4) or [ADDR]:PORT (IPv6), e.g. 127.0.0.1:8342");
    };
    // The last colon, because an IPv6 host has colons of its own. In "[::1]" without a port it
    // falls inside the brackets, and the digits check then refuses "1]".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        refuse();
    std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    // At most five digits keeps stoul in range; values from 65536 to 99999 are refused below.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        refuse();
    const unsigned long port = std::stoul(std::string(digits));
    const std::optional<Address> address = parse_address(host);
    if (port > 65535 || !address || address->v4 == bracketed)
        refuse();
    return {*address, static_cast<uint16_t>(port)};
}

std::string address_text(const Address& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.v4)
        inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    return text;
}

// Puts IPv6 in brackets, the form parse_endpoint takes back.
std::string endpoint_text(const Endpoint& endpoint)
{
    const std::string host = address_text(endpoint.address);
    return (endpoint.address.v4 ? host : "[" + host + "]") + ":" + std::to_string(endpoint.port);
}

bool is_loopback(const Address& address)
{
    if (address.v4)
        return address.bytes[12] == 127;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(address.bytes.data(), one, 16) == 0;
}

std::optional<Address> address_of(const sockaddr_storage& peer)
{
    Address address;
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        // sin_addr is already in network order, the order of the 16 bytes, so it is copied without
        // swapping.
        std::memcpy(address.bytes.data(), V4_PREFIX, 12);
        std::memcpy(address.bytes.data() + 12, &v4->sin_addr, 4);
        return address;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
        // An IPv4 client on an IPv6 socket arrives as ::ffff:a.b.c.d. Marking it v4 lets the IPv4
        // rules hold for it; otherwise level_of would compare it only with IPv6 rules.
        address.v4 = std::memcmp(address.bytes.data(), V4_PREFIX, 12) == 0;
        return address;
    }
    return std::nullopt;
}

AllowRule parse_allow_rule(std::string_view text)
{
    AllowRule rule;
    std::string_view rest = text;
    if (const std::size_t equals = rest.find('='); equals != std::string_view::npos) {
        const std::string_view level = rest.substr(equals + 1);
        if (level == "read")
            rule.level = Level::read;
        else if (level != "write")
            refuse_rule(text);
        rest = rest.substr(0, equals);
    }
    std::optional<int> prefix;
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const std::string_view digits = rest.substr(slash + 1);
        // Three digits at most, so stoi cannot overflow; the family's limit is checked once the
        // address is known.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            refuse_rule(text);
        prefix = std::stoi(std::string(digits));
        rest = rest.substr(0, slash);
    }
    const std::optional<Address> address = parse_address(rest);
    if (!address)
        refuse_rule(text);
    // An IPv4 rule is written as IPv4: ::ffff:a.b.c.d is not one.
    rule.network = *address;
    const int most = address->v4 ? 32 : 128;
    rule.prefix = prefix.value_or(most);
    if (rule.prefix > most)
        refuse_rule(text);
    Address masked = rule.network;
    const int first = (address->v4 ? 96 : 0) + rule.prefix;
    for (int i = first; i < 128; ++i)
        masked.bytes[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
    if (masked.bytes != rule.network.bytes)
        throw std::invalid_argument("--allow " + quoted_value(text) +
                                    ": the address has bits set past the prefix");
    return rule;
}

std::string allow_rule_text(const AllowRule& rule)
{
    return address_text(rule.network) + "/" + std::to_string(rule.prefix) +
           (rule.level == Level::read ? "=read" : "=write");
}

// No rules means loopback only, not everyone: the two defaults carry no level and so allow
// writing.
AccessList::AccessList(std::vector<AllowRule> rules) : rules_(std::move(rules))
{
    if (rules_.empty()) {
        rules_.push_back(parse_allow_rule("127.0.0.0/8"));
        rules_.push_back(parse_allow_rule("::1/128"));
    }
}

std::optional<Level> AccessList::level_of(const Address& address) const
{
    const AllowRule* best = nullptr;
    for (const AllowRule& rule : rules_) {
        if (rule.network.v4 == address.v4 && same_prefix(rule.network, address, rule.prefix) &&
            (best == nullptr || rule.prefix >= best->prefix))
            best = &rule;
    }
    if (best == nullptr)
        return std::nullopt;
    return best->level;
}
