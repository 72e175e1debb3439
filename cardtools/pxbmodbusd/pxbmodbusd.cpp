// SPDX-License-Identifier: MIT
// pxbmodbusd: a PXB-7342 card as a Modbus TCP server (a remote I/O module).

#include "access_list.h"
#include "card_link.h"
#include "card_selection.h"
#include "options.h"
#include "register_map.h"
#include "server.h"
#include "service_start.h"
#include "service_user.h"
#include "tool_main.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads the command line into an Options, then brings the server up in one fixed order: card,
// access list and user are settled first, then the socket is bound, the card opened and the
// privileges given up, and only then are RegisterMap and Server built on them. The order matters
// because binding a low port and opening the card may need rights that become_service_user() takes
// away. parse() opens neither card nor socket, so a bad option ends the start before either is
// held. The card outlives the map that refers to it because run() declares it earlier.
constexpr uint16_t DEFAULT_PORT = 1502;

const char USAGE[] = R"(usage: pxbmodbusd [--card CARD] [--listen ADDR[:PORT]] [--allow CIDR[=read|=write]]...
                  [--read-only] [--watchdog MS] [--watchdog-fed-by writes|any]
                  [--max-clients N] [--idle-timeout S] [--user NAME]
       pxbmodbusd --help | --version
)";

// The ranges and defaults in this text are not tied to the code: the limits stand again in parse()
// and the default port in DEFAULT_PORT, so a change there has to be made here too.
const char DETAILS[] = R"(
Serves a PXB-7342 card as a Modbus TCP server (unit id: any):
  discrete inputs 0-15   the digital inputs          (function 2)
  input register 0       the input word              (function 4)
  input register 1       the watchdog: 0 off, 1 waiting for the first write,
                         2 armed, 3 tripped, 4 tripped but the card lost
  coils 0-15             the digital outputs         (functions 1, 5, 15)
  holding registers 0-5  D/A channels 0-5, 0-4095    (functions 3, 6, 16)
  holding register 6     the output word             (functions 3, 6, 16)
The outputs and D/A channels are write-only on the card: a read answers what
this server last wrote (0 before its first write). An address outside the
map: exception 2; a D/A code above 4095: exception 3, nothing written; a
write from a read-only client: exception 1; a card that fails: exception 4.

  --card CARD          sim, sim:NAME, hw, hw:ADDR, dev or dev:N; default: PXB7342_CARD
  --listen ADDR[:PORT] the address and port to listen on: IPv4, or IPv6 in
                       brackets ([::1]:1502; [::] takes IPv4 clients too)
                       (default 127.0.0.1:1502; port 0: any free port)
  --allow CIDR[=LEVEL] lets the clients of CIDR in, LEVEL read or write
                       (default write); repeatable, the longest prefix
                       decides; IPv4 or IPv6; without any: 127.0.0.0/8=write
                       and ::1/128=write
  --read-only          every client may read only
  --watchdog MS        when no write was carried out for a client allowed
                       to write for MS ms (1-3600000), from the first write
                       on, the outputs and D/A channels go to 0, once
                       (default off)
  --watchdog-fed-by writes|any
                       any: every request keeps the watchdog from tripping,
                       and it runs from the start (default writes)
  --max-clients N      connections at once, 1-1000 (default 16); one more
                       is closed with a log line
  --idle-timeout S     closes a connection with no request for S s, 0-86400
                       (default 60; 0: never)
  --user NAME          started by root: the user to become once the card is
                       open and the port bound (default pxb7342, else nobody);
                       through sudo without it: the user who ran sudo
Log lines go to standard error. SIGTERM and SIGINT end the server (exit
status 0); SIGHUP re-reads nothing. Exit status 2: a bad command line, an
address that cannot be had, a card that cannot be used.
)";

// An option left out keeps the value set here. address has room for an IPv6 address and holds an
// IPv4 one in mapped form, so ipv6 tells which family was given.
struct Options {
    std::optional<std::string> card;
    std::optional<std::string> user;
    NetAddress address = mapped_ipv4(INADDR_LOOPBACK);
    bool ipv6 = false;
    uint16_t port = DEFAULT_PORT;
    std::vector<AllowRule> allow;
    ServerLimits limits;
};

// "ADDR[:PORT]" with an IPv4 ADDR, or "[ADDR][:PORT]" with an IPv6 one.
void parse_listen(const std::string& text, Options& options)
{
    // Leaves by exception, and the code after each call counts on that: past the bracket check,
    // for instance, close is a real position.
    const auto refuse = [&] {
        throw UsageError{"--listen " + quoted_value(text) +
                         " is not ADDR[:PORT] with an IPv4 ADDR or [ADDR][:PORT] with an IPv6 one"};
    };
    // With neither bracket nor colon the whole text is the host and port stays empty, which leaves
    // options.port as it was.
    std::string host = text;
    std::string port;
    bool v6 = false;
    if (text.starts_with("[")) {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            refuse();
        // In "[::1]:1502" the closing bracket is at 4, so host becomes "::1", after ":1502" and
        // port "1502".
        host = text.substr(1, close - 1);
        const std::string after = text.substr(close + 1);
        // Text straight after the bracket, as in "[::1]1502", is refused rather than dropped,
        // which would silently listen on another port.
        if (!after.empty() && !after.starts_with(":"))
            refuse();
        port = after.empty() ? "" : after.substr(1);
        if (!after.empty() && port.empty())
            refuse();
        v6 = true;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // An IPv6 address without brackets ends up here too: "::1" is cut at its last colon into
        // ":" and "1", and inet_pton() below refuses ":" as an IPv4 address.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (!port.empty())
        options.port = static_cast<uint16_t>(bounded_number("--listen port", port, 0, 65535));
    if (v6) {
        in6_addr address{};
        if (inet_pton(AF_INET6, host.c_str(), &address) != 1)
            refuse();
        // s6_addr is already in network order, byte by byte, so it is copied without any swapping.
        std::memcpy(options.address.data(), address.s6_addr, 16);
        options.ipv6 = true;
    } else {
        in_addr address{};
        if (inet_pton(AF_INET, host.c_str(), &address) != 1)
            refuse();
        // mapped_ipv4() is given host byte order, as with INADDR_LOOPBACK in Options, while
        // inet_pton() leaves network order; hence ntohl().
        options.address = mapped_ipv4(ntohl(address.s_addr));
    }
}

// A name added here needs its own branch in parse(); without one it would fall through to the
// refusal of unknown arguments.
constexpr OptionSpec OPTIONS[] = {
    {"card", 0, true},         {"listen", 0, true},   {"allow", 0, true, true},
    {"read-only", 0, false},   {"watchdog", 0, true}, {"max-clients", 0, true},
    {"idle-timeout", 0, true}, {"user", 0, true},     {"watchdog-fed-by", 0, true},
};

Options parse(int argc, char** argv)
{
    Options options;
    // The views point into argv, which lives as long as the program; argv[0], the program's name,
    // is left out.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    OptionReader reader(args, OPTIONS);
    while (std::optional<ReadOption> read = reader.next()) {
        const std::string_view name = read->name();
        const std::string& value = read->value;
        if (name == "card") {
            options.card = value;
        } else if (name == "listen") {
            parse_listen(value, options);
        } else if (name == "allow") {
            try {
                options.allow.push_back(parse_allow_rule(value));
            } catch (const std::invalid_argument& e) {
                // A bad rule becomes the same kind of error as every other bad option value; the
                // text already names the value.
                throw UsageError{e.what()};
            }
        } else if (name == "read-only") {
            options.limits.read_only = true;
        } else if (name == "watchdog") {
            // 0 is refused here because watchdog_ms of 0 means off: the watchdog is turned off by
            // leaving the option out.
            options.limits.watchdog_ms = static_cast<int>(bounded_number("--watchdog", value, 1, 3'600'000));
        } else if (name == "max-clients") {
            options.limits.max_clients = static_cast<int>(bounded_number("--max-clients", value, 1, 1000));
        } else if (name == "idle-timeout") {
            // Unlike the watchdog, 0 is a value the user may give: it keeps idle connections open.
            options.limits.idle_timeout_s =
                static_cast<int>(bounded_number("--idle-timeout", value, 0, 86400));
        } else if (name == "watchdog-fed-by") {
            // Checked before the comparison below, which would otherwise take a misspelt "any" for
            // "writes".
            if (value != "writes" && value != "any")
                throw UsageError{"--watchdog-fed-by " + quoted_value(value) + " is not writes or any"};
            options.limits.watchdog_fed_by_any = value == "any";
        } else if (name == "user") {
            options.user = value;
        } else {
            throw UsageError{"unknown argument " + quoted_value(value) + " (pxbmodbusd takes options only)"};
        }
    }
    return options;
}

int run(int argc, char** argv)
{
    Options options = parse(argc, argv);
    const ChosenCard chosen = card_named_on_command_line(options.card);
    // An empty list is not "nobody" or "everybody": AccessList then lets in loopback only.
    const AccessList access(options.allow);
    // Whom the server becomes, before anything is opened.
    const ServiceUser user = service_user(options.user);

    // The stopping signals come through the server's poll loop.
    block_stop_signals();

    // Port 502 needs CAP_NET_BIND_SERVICE (or root), which the server gives
    // up once the card is open. [::] takes IPv4 clients too.
    uint16_t port = options.port;
    // port is a working copy: options.port keeps the number asked for, while the log line below
    // prints port.
    const int listening = listen_socket(options.address, options.ipv6, true, port,
                                        endpoint_text(options.address, options.port));
    // Optional so that the card can be opened inside the try block and still live until run()
    // ends; a CardLink can be neither copied nor moved out of it.
    std::optional<CardLink> card;
    try {
        // The card is opened while the starting user's rights still hold, with flags chosen for
        // the user about to take over. If the change of user then fails, the optional closes the
        // card as the exception leaves run().
        card.emplace(chosen, service_card_open_flags(user));
        become_service_user(user);
    } catch (...) {
        // At this point listening is a bare descriptor with no owner, so it is closed by hand; the
        // rethrow keeps the exception's type for the caller.
        close(listening);
        throw;
    }
    RegisterMap map(*card);
    Server server(listening, access, options.limits, map);

    const ServerLimits& limits = options.limits;
    // The strings built inside this call last until the whole statement ends, so their c_str()
    // pointers hold while the line is written. An idle timeout of 60 prints "60 s", and 0 prints
    // "off".
    log_line("listening on %s for card %s; running as %s; allow %s%s; up to %d clients; idle timeout %s; "
             "watchdog %s",
             endpoint_text(options.address, port).c_str(), chosen.label.c_str(), service_identity().c_str(),
             access.rules_text().c_str(), limits.read_only ? " (read only)" : "", limits.max_clients,
             limits.idle_timeout_s ? (std::to_string(limits.idle_timeout_s) + " s").c_str() : "off",
             limits.watchdog_ms ? (std::to_string(limits.watchdog_ms) + " ms, fed by " +
                                   (limits.watchdog_fed_by_any ? "any request" : "accepted writes"))
                                      .c_str()
                                : "off");
    return server.run();
}

}  // namespace

// run() lets UsageError and the errors of opening the card pass, so they come out in tool_main().
int main(int argc, char** argv)
{
    return tool_main(argc, argv, {"pxbmodbusd", USAGE, DETAILS}, run);
}
