// SPDX-License-Identifier: MIT
// The --allow rules of the network services (pxbmodbusd, pxbwebd): how a
// rule is read and shown again, what is refused with which line, and which
// rule decides for a client's address.
#include "access_list.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A client's address as the socket gives it: IPv4 as ::ffff:a.b.c.d,
// written here by the C library's own parser.
NetAddress client(const std::string& text)
{
    const std::string v6 = text.find(':') == std::string::npos ? "::ffff:" + text : text;
    in6_addr bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, v6.c_str(), &bytes), 1) << text;
    NetAddress address{};
    std::memcpy(address.data(), bytes.s6_addr, 16);
    return address;
}

struct Written {
    const char* rule;
    const char* shown;  // as the first log line shows it, or a part of the error line
    bool refused;
};

const Written WRITTEN[] = {
    {"127.0.0.1", "127.0.0.1/32=write", false},
    {"10.0.0.0/8=read", "10.0.0.0/8=read", false},
    {"192.0.2.128/25=write", "192.0.2.128/25=write", false},
    {"0.0.0.0/0", "0.0.0.0/0=write", false},
    {"::1", "::1/128=write", false},
    {"2001:db8::/32=read", "2001:db8::/32=read", false},
    {"::/0", "::/0=write", false},
    {"::ffff:10.0.0.0/104", "10.0.0.0/8=write", false},
    {"127.0.0.1/33",
     "--allow \"127.0.0.1/33\" is not ADDR[/PREFIX][=read|=write] (e.g. 192.0.2.0/24=read, 2001:db8::/32)",
     true},
    {"::1/129", "is not ADDR[/PREFIX]", true},
    {"127.0.0.1=all", "is not ADDR[/PREFIX]", true},
    {"127.0.0.1=", "is not ADDR[/PREFIX]", true},
    {"10.0.0.0/", "is not ADDR[/PREFIX]", true},
    {"10.0.0.0/-8", "is not ADDR[/PREFIX]", true},
    {"10.0.0.0/0008", "is not ADDR[/PREFIX]", true},
    {"127.1", "is not ADDR[/PREFIX]", true},
    {"localhost", "is not ADDR[/PREFIX]", true},
    {"[::1]", "is not ADDR[/PREFIX]", true},
    {"fe80::1%lo", "is not ADDR[/PREFIX]", true},
    {"", "--allow \"\" is not ADDR[/PREFIX]", true},
    {"127.0.0.1/8", "--allow \"127.0.0.1/8\": the address has bits set past the prefix", true},
    {"2001:db8::1/32", "--allow \"2001:db8::1/32\": the address has bits set past the prefix", true},
};

TEST(AccessList, ARuleIsReadAndShownOrRefusedWithOneLine)
{
    for (const Written& w : WRITTEN) {
        SCOPED_TRACE(w.rule);
        try {
            const AllowRule rule = parse_allow_rule(w.rule);
            EXPECT_FALSE(w.refused);
            EXPECT_EQ(allow_rule_text(rule), w.shown);
        } catch (const std::invalid_argument& error) {
            EXPECT_TRUE(w.refused) << error.what();
            EXPECT_NE(std::string(error.what()).find(w.shown), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(AccessList, ALongValueIsCutInTheErrorLine)
{
    const std::string value(10000, '1');
    try {
        parse_allow_rule(value);
        FAIL() << "taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_LT(std::string(error.what()).size(), 300u) << error.what();
    }
}

enum Outcome { refused, read, write };

struct Holding {
    std::vector<const char*> rules;
    const char* address;
    Outcome outcome;
};

const Holding HOLDING[] = {
    // No rule: loopback only.
    {{}, "127.0.0.1", write},
    {{}, "127.255.255.254", write},
    {{}, "128.0.0.1", refused},
    {{}, "::1", write},
    {{}, "::2", refused},
    // The longest prefix decides, whatever the order.
    {{"10.0.0.0/8=read", "10.1.0.0/16"}, "10.1.2.3", write},
    {{"10.1.0.0/16", "10.0.0.0/8=read"}, "10.1.2.3", write},
    {{"10.0.0.0/8=read", "10.1.0.0/16"}, "10.2.0.0", read},
    {{"10.0.0.0/8=read", "10.1.0.0/16"}, "11.0.0.0", refused},
    // Of the same prefix, the later rule.
    {{"10.0.0.0/8=read", "10.0.0.0/8"}, "10.0.0.1", write},
    {{"10.0.0.0/8", "10.0.0.0/8=read"}, "10.0.0.1", read},
    // The prefix's last bit.
    {{"192.0.2.128/25"}, "192.0.2.127", refused},
    {{"192.0.2.128/25"}, "192.0.2.128", write},
    {{"192.0.2.1"}, "192.0.2.1", write},
    {{"192.0.2.1"}, "192.0.2.0", refused},
    {{"2001:db8::/32=read"}, "2001:db8:ffff::1", read},
    {{"2001:db8::/32=read"}, "2001:db9::1", refused},
    // Each family by its own rules: IPv6 rules never hold an IPv4 client.
    {{"0.0.0.0/0=read"}, "192.0.2.1", read},
    {{"0.0.0.0/0"}, "::1", refused},
    {{"::/0"}, "2001:db8::1", write},
    {{"::/0"}, "127.0.0.1", refused},
    {{"::/80"}, "10.0.0.1", refused},
    {{"127.0.0.0/8=read", "::/0"}, "127.0.0.1", read},
    {{"127.0.0.0/8=read", "::/0"}, "::1", write},
    // An IPv4 rule written the IPv6 way is the IPv4 rule.
    {{"::ffff:10.0.0.0/104=read"}, "10.9.9.9", read},
};

TEST(AccessList, TheLongestPrefixOfTheClientsFamilyDecides)
{
    for (const Holding& h : HOLDING) {
        std::string name;
        std::vector<AllowRule> rules;
        for (const char* rule : h.rules) {
            rules.push_back(parse_allow_rule(rule));
            name.append(name.empty() ? "" : " ").append(rule);
        }
        SCOPED_TRACE(name + " from " + h.address);
        const std::optional<Access> access = AccessList(rules).access_of(client(h.address));
        EXPECT_EQ(access.has_value(), h.outcome != refused);
        if (access) {
            EXPECT_EQ(*access == Access::write, h.outcome == write);
        }
    }
}

TEST(AccessList, NoRuleMeansLoopbackReadWriteAsTheLogShowsIt)
{
    EXPECT_EQ(AccessList({}).rules_text(), "127.0.0.0/8=write ::1/128=write");
    EXPECT_EQ(AccessList({parse_allow_rule("10.0.0.0/8=read"), parse_allow_rule("::/0")}).rules_text(),
              "10.0.0.0/8=read ::/0=write");
}

}  // namespace
