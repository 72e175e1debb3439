// SPDX-License-Identifier: MIT
// pxbwebd's server, on libwebsockets' own event loop in one thread: the
// page and its log-in over HTTP (or HTTPS), the panel's live state and the
// writes over a WebSocket at /ws. It accepts its connections itself from a
// socket bound before the privileges went, checks each peer against the
// access list, and hands the connection to libwebsockets.
//
// Who is who: a log-in (POST /login) gives a session cookie (HttpOnly,
// SameSite=Strict, Secure on TLS); the WebSocket upgrade itself is refused
// (401) without a live session or an Authorization: Basic with a user's
// password, and (403) from a page of another origin. Writes come over the
// WebSocket only, from an operator, never from a viewer, a client allowed
// to read only, or while --read-only.
#pragma once

#include "listen_address.h"
#include "panel_card.h"
#include "users.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct WebFile {
    std::string body;
    std::string type;  // "text/html; charset=utf-8"
};

struct WebSettings {
    Endpoint endpoint;
    std::string cert;  // PEM, empty: plain HTTP
    std::string key;
    bool read_only = false;
    int watchdog_ms = 0;   // 0: off
    int max_clients = 32;  // WebSocket connections at once
    // "/index.html" and the rest, read at start.
    std::map<std::string, WebFile> files;
};

// Writes one log line to standard error, where journald keeps it.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

class WebServer {
public:
    // listening: a bound, listening, non-blocking socket; stop_fd: readable
    // when the server is to end (a signalfd). Throws std::runtime_error.
    WebServer(int listening, int stop_fd, const AccessList& access, const Users& users, PanelCard& card,
              WebSettings settings);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Serves until stop_fd is readable; the exit status.
    int run();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
