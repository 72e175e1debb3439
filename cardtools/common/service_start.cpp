// SPDX-License-Identifier: MIT
#include "service_start.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Prepares a service's signals and its listening socket. The stopping signals are blocked in the
// calling thread, and threads started later inherit that mask, so this belongs before the first of
// them.
sigset_t block_stop_signals()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stops;
}

int listen_socket(const NetAddress& address, bool ipv6, bool takes_ipv4, uint16_t& port,
                  const std::string& shown)
{
    const int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage where{};
    socklen_t size = 0;
    if (ipv6) {
        // Set in both cases, so the system's default never decides, and before bind, after which
        // the option can no longer change.
        const int v6_only = takes_ipv4 ? 0 : 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(where);
        v6.sin6_family = AF_INET6;
        std::memcpy(v6.sin6_addr.s6_addr, address.data(), 16);
        v6.sin6_port = htons(port);
        size = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(where);
        v4.sin_family = AF_INET;
        // Bytes 12 to 15 of the mapped form are already in network order, so they are copied
        // unconverted, while the port needs htons.
        std::memcpy(&v4.sin_addr, address.data() + 12, 4);
        v4.sin_port = htons(port);
        size = sizeof v4;
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&where), size) != 0 || listen(s, 64) != 0) {
        // Saved first, because close may overwrite errno before the message is built.
        const int error = errno;
        close(s);
        throw std::runtime_error(
            std::string("cannot listen on ")
                .append(shown)
                .append(": ")
                .append(std::strerror(error))
                .append(error == EACCES ? " (a port below 1024 needs CAP_NET_BIND_SERVICE)" : ""));
    }
    // Back to the full storage size, as getsockname takes it as the room available. The port read
    // back replaces a requested 0 with the one the kernel picked.
    size = sizeof where;
    getsockname(s, reinterpret_cast<sockaddr*>(&where), &size);
    port = ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6&>(where).sin6_port
                      : reinterpret_cast<const sockaddr_in&>(where).sin_port);
    return s;
}
