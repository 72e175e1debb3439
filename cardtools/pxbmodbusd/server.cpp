// SPDX-License-Identifier: MIT
#include "server.h"

#include "frame_check.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each client's buffer holds exactly one frame of the largest size, so a whole request fits from
// its start, and several short ones may share it.
constexpr std::size_t MAX_FRAME = MODBUS_TCP_MAX_ADU_LENGTH;  // 260
constexpr int ACCEPTS_PER_ROUND = 64;
constexpr int ACCEPT_PAUSE_MS = 100;

int64_t now_ms()
{
    // The monotonic clock does not jump when the wall clock is set, so deadlines hold. 12 s and
    // 345,678,901 ns give 12345.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

const char* access_name(Access access)
{
    return access == Access::read ? "read only" : "read-write";
}

}  // namespace

std::string endpoint_text(const NetAddress& address, uint16_t port)
{
    // The 16 bytes beyond the address leave room for the brackets, the colon, a port of five
    // digits and the final zero.
    char text[INET6_ADDRSTRLEN + 16];
    if (is_ipv4(address)) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address[12], address[13], address[14], address[15],
                      port);
    } else {
        char shown[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, address.data(), shown, sizeof shown);
        std::snprintf(text, sizeof text, "[%s]:%u", shown, port);
    }
    return text;
}

NetAddress address_of(const sockaddr_storage& where, uint16_t* port)
{
    if (where.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(where);
        NetAddress address{};
        std::memcpy(address.data(), v6.sin6_addr.s6_addr, 16);
        *port = ntohs(v6.sin6_port);
        return address;
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(where);
    *port = ntohs(v4.sin_port);
    // The address leaves network byte order here and takes the same 16-byte form as an IPv6 one,
    // so access rules and log lines handle one type.
    return mapped_ipv4(ntohl(v4.sin_addr.s_addr));
}

// One connection. The struct has no destructor that closes the socket: the vector copies or moves
// clients when it grows or erases, and a closing destructor would shut live connections.
// close_client and ~Server close it instead.
struct Server::Client {
    int socket = -1;
    std::string peer;
    Access access = Access::write;
    std::array<uint8_t, MAX_FRAME> bytes{};
    std::size_t held = 0;
    int64_t last_request_ms = 0;
};

Server::Server(int listen_socket, const AccessList& access, const ServerLimits& limits, RegisterMap& map)
    : listen_socket_(listen_socket), access_(access), limits_(limits), map_(map)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd_ < 0)
        throw std::runtime_error(std::string("cannot take signals: ") + std::strerror(errno));
    last_feed_ms_ = now_ms();
    // Fed by writes, it runs from the first; fed by any request, from now.
    if (limits_.watchdog_ms > 0)
        set_watchdog(limits_.watchdog_fed_by_any ? WatchdogState::armed : WatchdogState::waiting);
}

Server::~Server()
{
    for (Client& client : clients_)
        close(client.socket);
    close(signal_fd_);
    close(listen_socket_);
}

int Server::run()
{
    std::vector<pollfd> polled;
    while (!stopping_) {
        polled.clear();
        // The slots are fixed: 0 the signals, 1 the listening socket, from 2 on the clients in the
        // order of clients_. The code after poll() relies on this.
        polled.push_back({signal_fd_, POLLIN, 0});
        // Out of descriptors, the listening socket stays readable and would
        // keep the loop spinning: it is left out for a moment.
        const bool accepting = now_ms() >= accept_again_ms_;
        // poll() skips a negative descriptor and reports no events for it, so slot 1 stays in
        // place while accepting pauses.
        polled.push_back({accepting ? listen_socket_ : -1, POLLIN, 0});
        for (const Client& client : clients_)
            polled.push_back({client.socket, POLLIN, 0});
        // The counts of log lines held back go out when their second is over.
        const int log_due = log_flush();
        const int ready = poll(polled.data(), polled.size(), poll_timeout(now_ms(), log_due));
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        // One time is used for the whole round. After EINTR every revents is still 0, and only the
        // timers below can act.
        const int64_t now = now_ms();
        if (polled[0].revents != 0 && take_signal())
            break;
        // Clients first, in the order they came; the new ones join the next
        // round. Indexes shift as clients close: walk from the end.
        for (std::size_t i = clients_.size(); i-- > 0;) {
            // Closing client i moves only the clients behind it, which are done already, so
            // polled[i + 2] still belongs to clients_[i] for the rest of the walk.
            std::string reason;
            if (polled[i + 2].revents != 0 && !read_from(clients_[i], now, reason)) {
                close_client(i, reason);
            } else if (limits_.idle_timeout_s > 0 &&
                       now - clients_[i].last_request_ms >= int64_t{limits_.idle_timeout_s} * 1000) {
                close_client(i, "no request for " + std::to_string(limits_.idle_timeout_s) + " s");
            }
        }
        // Accepting comes after the walk, as a client added earlier would have no entry in polled.
        if (polled[1].revents != 0)
            accept_clients(now);
        // Checked after the clients were served, so a write that arrived in this round feeds the
        // watchdog before it can trip.
        check_watchdog(now);
    }
    log_line("stopping: %zu connection%s closed", clients_.size(), clients_.size() == 1 ? "" : "s");
    log_flush(true);
    return 0;
}

bool Server::take_signal()
{
    signalfd_siginfo info{};
    bool stop = false;
    // The descriptor is non-blocking: the loop takes every signal queued and ends when a read
    // finds none. A SIGTERM queued behind a SIGHUP is thus seen in the same call.
    while (read(signal_fd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
            log_line("SIGHUP: nothing is re-read (restart the server to change its options)");
        } else {
            log_line("%s received", info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT");
            stop = true;
        }
    }
    stopping_ = stop;
    return stop;
}

void Server::accept_clients(int64_t now)
{
    // The limit keeps a burst of connections from holding up the clients already served. What is
    // left stays queued, and poll() reports the listening socket again in the next round.
    for (int round = 0; round < ACCEPTS_PER_ROUND; ++round) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int socket =
            accept4(listen_socket_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == ECONNABORTED || errno == EINTR)
                continue;
            // EAGAIN only means that the queue is empty. Any other error, such as no descriptors
            // left, pauses accepting through accept_again_ms_.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log_line("cannot accept a connection: %s; trying again in %d ms", std::strerror(errno),
                         ACCEPT_PAUSE_MS);
                accept_again_ms_ = now + ACCEPT_PAUSE_MS;
            }
            return;
        }
        uint16_t peer_port = 0;
        const NetAddress address = address_of(peer, &peer_port);
        const std::string name = endpoint_text(address, peer_port);
        std::optional<Access> access = access_.access_of(address);
        if (!access) {
            log_line("refused %s: no --allow rule holds its address", name.c_str());
            close(socket);
            continue;
        }
        if (clients_.size() >= static_cast<std::size_t>(limits_.max_clients)) {
            log_line("refused %s: %d clients already (--max-clients)", name.c_str(), limits_.max_clients);
            close(socket);
            continue;
        }
        // The option can only narrow what the address rule granted: a client with write access
        // becomes a reader.
        if (limits_.read_only)
            access = Access::read;
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Client& client = clients_.emplace_back();
        client.socket = socket;
        client.peer = name;
        client.access = *access;
        client.last_request_ms = now;
        log_line("connection from %s (%s), %zu of %d", name.c_str(), access_name(*access), clients_.size(),
                 limits_.max_clients);
    }
}

// Makes one recv() a round, for no more than the free part of the buffer. Bytes left in the kernel
// make the socket readable again, so other clients get their turn in between.
bool Server::read_from(Client& client, int64_t now, std::string& reason)
{
    const ssize_t got =
        recv(client.socket, client.bytes.data() + client.held, client.bytes.size() - client.held, 0);
    if (got == 0) {
        reason =
            client.held == 0 ? "closed by the client" : "closed by the client in the middle of a request";
        return false;
    }
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;
        reason = std::string("connection broken: ") + std::strerror(errno);
        return false;
    }
    client.held += static_cast<std::size_t>(got);
    return serve_requests(client, now, reason);
}

// Carries out every whole request in the buffer, in order, and keeps the rest for the next read.
// With 30 bytes held and frames of 12, it serves two and moves the last 6 bytes to the front.
bool Server::serve_requests(Client& client, int64_t now, std::string& reason)
{
    std::size_t start = 0;
    for (;;) {
        const uint8_t* frame = client.bytes.data() + start;
        std::size_t size = 0;
        const FrameCheck check = check_frame(frame, client.held - start, &size);
        if (check == FrameCheck::bad) {
            reason = "sent bytes that are not a Modbus TCP request";
            return false;
        }
        if (check == FrameCheck::incomplete)
            break;
        const Outcome outcome = map_.serve(client.socket, frame, size, client.access);
        start += size;
        // Only a whole request counts against the idle timeout, so a client that sends single
        // bytes of an unfinished one is still closed in time.
        client.last_request_ms = now;
        // The watchdog is fed before the reply is looked at: a write that reached the card counts
        // even when its answer could not be sent.
        feed_watchdog(client, outcome, now);
        note_card(outcome);
        // After a reply cut short the client could not tell where the next one begins, so the
        // connection ends here.
        if (!outcome.sent) {
            reason = "does not take its replies";
            return false;
        }
    }
    std::memmove(client.bytes.data(), client.bytes.data() + start, client.held - start);
    client.held -= start;
    return true;
}

void Server::note_card(const Outcome& outcome)
{
    // Logs only the change from working to failing and back. A request refused with an exception
    // of its own does not prove that the card works, so recovery needs a normal reply.
    if (outcome.card_failed && !card_failing_) {
        log_line("card %s failed: %s; requests get exception 4 until it answers again",
                 map_.card().label().c_str(), map_.card().failure().c_str());
        card_failing_ = true;
    } else if (!outcome.card_failed && card_failing_ && outcome.exception == 0) {
        log_line("card %s answers again", map_.card().label().c_str());
        card_failing_ = false;
    }
    // An empty bus reads 0xFF on every port: a card that does not answer
    // (not fitted, another base address, dead) shows only as inputs all
    // high, which may also be what the lines carry.
    if (outcome.inputs_read && (outcome.inputs == 0xFFFF) != inputs_all_high_) {
        inputs_all_high_ = outcome.inputs == 0xFFFF;
        if (inputs_all_high_)
            log_line("card %s: the inputs read 0xFFFF: every line high, or no card answers",
                     map_.card().label().c_str());
    }
}

void Server::close_client(std::size_t index, const std::string& reason)
{
    Client& client = clients_[index];
    log_line("closed %s: %s", client.peer.c_str(), reason.c_str());
    close(client.socket);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The one place that changes the state, so that the loop's copy and what input register 1 answers
// stay the same.
void Server::set_watchdog(WatchdogState state)
{
    watchdog_ = state;
    map_.show_watchdog(state);
}

void Server::feed_watchdog(const Client& client, const Outcome& outcome, int64_t now)
{
    if (watchdog_ == WatchdogState::off)
        return;
    // A write refused (exception 1 for a reader, any other) or a read
    // says nothing of the client that drives the outputs being there.
    const bool feeds = limits_.watchdog_fed_by_any ||
                       (outcome.write && outcome.exception == 0 && client.access == Access::write);
    if (!feeds)
        return;
    last_feed_ms_ = now;
    if (watchdog_ == WatchdogState::armed)
        return;
    log_line("watchdog: armed %sby %s from %s", watchdog_ == WatchdogState::waiting ? "" : "again ",
             limits_.watchdog_fed_by_any ? "a request" : "a write", client.peer.c_str());
    set_watchdog(WatchdogState::armed);
}

void Server::check_watchdog(int64_t now)
{
    if (watchdog_ != WatchdogState::armed && watchdog_ != WatchdogState::card_lost)
        return;
    if (now - last_feed_ms_ < limits_.watchdog_ms)
        return;
    const char* what = limits_.watchdog_fed_by_any ? "request" : "accepted write";
    const bool retry = watchdog_ == WatchdogState::card_lost;
    // Restarting the time here spaces the tries after a failure: with 500 ms, a card that stays
    // silent is tried every 500 ms, not in every round.
    last_feed_ms_ = now;
    if (map_.zero_outputs()) {
        set_watchdog(WatchdogState::tripped);
        if (retry)
            log_line("watchdog: the card answers again: outputs and D/A channels set to 0");
        else
            log_line("watchdog: no %s for %d ms: outputs and D/A channels set to 0", what,
                     limits_.watchdog_ms);
    } else if (!retry) {
        // Tried again every MS ms, until the card answers.
        set_watchdog(WatchdogState::card_lost);
        log_line("watchdog: no %s for %d ms: setting the outputs to 0 failed: %s; trying again every %d ms",
                 what, limits_.watchdog_ms, map_.card().failure().c_str(), limits_.watchdog_ms);
    }
}

// Gives poll() the time to the earliest deadline, 0 when one has passed and -1 when there is none.
// At 1000, with a watchdog due at 1500 and an idle client at 1200, it returns 200. A deadline that
// no code in run() moves on would make the loop spin.
int Server::poll_timeout(int64_t now, int log_due_ms) const
{
    int64_t next = -1;
    auto consider = [&](int64_t deadline) {
        if (next < 0 || deadline < next)
            next = deadline;
    };
    if (log_due_ms >= 0)
        consider(now + log_due_ms);
    if (watchdog_ == WatchdogState::armed || watchdog_ == WatchdogState::card_lost)
        consider(last_feed_ms_ + limits_.watchdog_ms);
    if (accept_again_ms_ > now)
        consider(accept_again_ms_);
    if (limits_.idle_timeout_s > 0) {
        for (const Client& client : clients_)
            consider(client.last_request_ms + int64_t{limits_.idle_timeout_s} * 1000);
    }
    if (next < 0)
        return -1;
    return next <= now ? 0 : static_cast<int>(next - now);
}
