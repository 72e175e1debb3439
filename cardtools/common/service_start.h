// SPDX-License-Identifier: MIT
// What every network service of the kit does at its start, beside its user
// (service_user.h): the stopping signals held for its own loop, and the
// socket it listens on, bound before the card is opened (a port below 1024
// needs CAP_NET_BIND_SERVICE, which the service gives up with the card
// open).
#pragma once

#include "access_list.h"

#include <cstdint>
#include <string>

#include <signal.h>

// Blocks SIGINT, SIGTERM and SIGHUP, which the service's loop reads (a
// signalfd of the set, or a ppoll that opens it), and ignores SIGPIPE: a
// peer gone away is an error of send, not a signal. Returns the set.
sigset_t block_stop_signals();

// A TCP socket (non-blocking, close-on-exec, SO_REUSEADDR) listening on
// address, an IPv4 one (::ffff:a.b.c.d) unless ipv6. An IPv6 socket takes
// IPv4 clients too (as ::ffff:a.b.c.d) when takes_ipv4, else IPv6 alone,
// whatever the system's default. Port 0 takes any free port: port is the
// one it got afterwards. Throws std::runtime_error "cannot listen on
// SHOWN: ERROR", shown being the address and port as the service writes
// them.
int listen_socket(const NetAddress& address, bool ipv6, bool takes_ipv4, uint16_t& port,
                  const std::string& shown);
