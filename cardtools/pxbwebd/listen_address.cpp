// SPDX-License-Identifier: MIT
#include "listen_address.h"

#include "card_selection.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// What stands before the four octets of an IPv4 address in its 16-byte form; address_of also uses
// it to recognise such addresses.
constexpr uint8_t V4_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The family follows from which form parses, IPv4 being tried first; nullopt if neither does. A
// mapped address in text form counts as IPv6.
std::optional<Address> parse_address(std::string_view text)
{
    Address address;
    const std::string copy(text.substr(0, 64));
    // No text form of an address is longer than 45 characters; anything above is refused before
    // parsing.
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

}  // namespace

// Everything after the last colon is the port, everything before it the host; any part that does
// not fit throws with the whole text quoted.
Endpoint parse_endpoint(std::string_view text)
{
    const auto refuse = [&] {
        throw std::invalid_argument("--listen " + quoted_value(text) +
                                    " is not ADDR:PORT (IPv4) or [ADDR]:PORT (IPv6), e.g. 127.0.0.1:8342");
    };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        refuse();
    std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    // Only digits, and at most five, so stoul neither throws nor accepts a sign or spaces.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        refuse();
    const unsigned long port = std::stoul(std::string(digits));
    const std::optional<Address> address = parse_address(host);
    // v4 and bracketed must differ: IPv4 stands bare, IPv6 in brackets. Without its brackets
    // "::1:8342" would be ambiguous, and it is refused.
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

// Gives the notation parse_endpoint reads, with brackets around IPv6 only.
std::string endpoint_text(const Endpoint& endpoint)
{
    const std::string host = address_text(endpoint.address);
    return (endpoint.address.v4 ? host : "[" + host + "]") + ":" + std::to_string(endpoint.port);
}

bool is_loopback(const Address& address)
{
    if (address.v4)
        return address.bytes[12] == 127;
    // ::1 is the only IPv6 loopback address, so all 16 bytes are compared.
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(address.bytes.data(), one, 16) == 0;
}

std::optional<Address> address_of(const sockaddr_storage& peer)
{
    Address address;
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        std::memcpy(address.bytes.data(), V4_PREFIX, 12);
        std::memcpy(address.bytes.data() + 12, &v4->sin_addr, 4);
        return address;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
        // A mapped peer on an IPv6 socket is marked as IPv4, so is_loopback and address_text treat
        // it as they would the same client on an IPv4 socket.
        address.v4 = std::memcmp(address.bytes.data(), V4_PREFIX, 12) == 0;
        return address;
    }
    return std::nullopt;
}
