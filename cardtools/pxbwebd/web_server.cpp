// SPDX-License-Identifier: MIT
#include "web_server.h"

#include "message.h"

#include <libwebsockets.h>
#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* COOKIE = "pxbweb";
// Counted from the log-in; use of the session does not extend it.
constexpr auto SESSION_LIFE = std::chrono::hours(12);
// At this number a new log-in pushes out the session that would expire first.
constexpr std::size_t MAX_SESSIONS = 1024;
// Failed log-ins: after this many in a row from one address, it is refused
// (429) for the time below after its last failure, without a look at the
// password.
constexpr int FAILURES_BEFORE_BLOCK = 5;
constexpr auto BLOCK_TIME = std::chrono::seconds(30);
// Bounds the memory that failed log-ins from many addresses can take; log_in() makes room when it
// is reached.
constexpr std::size_t MAX_FAILURE_ADDRESSES = 4096;
// Answers queued to a client that does not read them: beyond, it is closed.
constexpr std::size_t MAX_QUEUED = 64;
// Counted on the peers map, so plain HTTP connections and WebSocket clients share this limit.
constexpr std::size_t MAX_CONNECTIONS = 512;
constexpr std::size_t MAX_BODY = 2048;
// How often the card is looked at without a wait of its own (a real card
// with clients), and the heartbeat that notices a card lost or made anew.
constexpr lws_usec_t POLL_US = 2000;
constexpr lws_usec_t HEARTBEAT_US = 200000;

// Kept under its token in the sessions map; the browser holds the token in its cookie and nothing
// else of the session.
struct Session {
    std::string user;
    Role role = Role::viewer;
    Clock::time_point expires;
};

// The count is not lowered by time: a log-in that succeeds, or the clearing of old entries in
// log_in(), removes it.
struct Failures {
    int count = 0;
    Clock::time_point last;
};

// One WebSocket client. The two due flags and the queue are what send_next() still has to send; rx
// gathers the pieces of a message until its last one is in.
struct Client {
    std::string user;
    std::string peer;
    Role role = Role::viewer;
    bool may_write = false;
    bool hello_due = true;
    bool state_due = true;
    std::deque<std::string> queued;
    std::string rx;
    bool rx_refused = false;  // a binary message: refused once it ends
};

// One HTTP request and its answer on a connection. respond() fills out and sets replying,
// write_body() sends from sent onward, and the entry is erased after the last chunk.
struct Exchange {
    std::string path;
    bool post = false;
    std::string body;
    std::string out;
    std::size_t sent = 0;
    bool replying = false;
};

// Changes ASCII letters alone, whatever the locale, which is what comparing host names and origins
// needs.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An absent header, an empty one and one longer than 8192 bytes all give an empty string, so
// callers cannot tell these apart.
std::string header(lws* wsi, lws_token_indexes token)
{
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0 || length > 8192)
        return {};
    // One byte more than the value, for the closing zero lws_hdr_copy writes; the resize below
    // takes it off again.
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, value.data(), length + 1, token) < 0)
        return {};
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// From "a=1; pxbweb=XY" with the name pxbweb, the second pair loses its leading space and gives
// "XY". The first pair of that name wins, and a missing one gives an empty string.
std::string cookie_value(const std::string& cookies, const std::string& name)
{
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos)
            end = cookies.size();
        std::string pair = cookies.substr(at, end - at);
        const std::size_t start = pair.find_first_not_of(' ');
        pair = start == std::string::npos ? "" : pair.substr(start);
        if (pair.rfind(name + "=", 0) == 0)
            return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// The digit's value, or -1 for another character, which form_value() uses to tell a real escape
// from a lone percent sign.
int hex_digit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// A field of an application/x-www-form-urlencoded body.
std::string form_value(const std::string& body, const std::string& name)
{
    std::size_t at = 0;
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) {
            std::string value;
            // "a%2Bb+c" becomes "a+b c": the escape is decoded to a plus sign, while a bare plus
            // is a space.
            for (std::size_t i = name.size() + 1; i < pair.size(); ++i) {
                if (pair[i] == '+') {
                    value += ' ';
                } else if (pair[i] == '%' && i + 2 < pair.size() + 0 && hex_digit(pair[i + 1]) >= 0 &&
                           hex_digit(pair[i + 2]) >= 0) {
                    // For "%41" this is 4 * 16 + 1 = 65, the letter A. An escape cut short or with
                    // a wrong digit never gets here and is kept as it was typed.
                    value += static_cast<char>(hex_digit(pair[i + 1]) * 16 + hex_digit(pair[i + 2]));
                    i += 2;
                } else {
                    value += pair[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return {};
}

// 32 random bytes become 64 hex digits and a closing zero. session_of() tests for that length of
// 64, so the two must be changed together.
std::string new_token()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char text[sizeof bytes * 2 + 1];
    sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
    return text;
}

// Enough for text between tags or inside double quotes; a single quote is passed through, so the
// result does not belong in a single-quoted attribute.
std::string html_escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// libwebsockets hands a timer callback nothing but the address of sul. As sul is the first member,
// that is also the address of the Timer, through which the callback finds its Impl.
struct Timer {
    lws_sorted_usec_list_t sul;  // first: the timer's callback gets its address
    WebServer::Impl* impl;
};

int callback_http(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
int callback_fd(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);

// The per-connection size is 0 in both entries, as connections keep their state in the maps of
// Impl. The first entry serves HTTP and the WebSocket; the second, found by its name, serves
// adopted descriptors. The empty entry ends the table.
const lws_protocols PROTOCOLS[] = {
    {"pxb7342-panel", callback_http, 0, MAX_MESSAGE, 0, nullptr, 0},
    {"pxbwebd-fd", callback_fd, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// A connection with no sign of life for 30 seconds is pinged, and after 60 it is dropped, so a
// client that vanished without closing does not count as an operator for long.
const lws_retry_bo_t RETRY = {nullptr, 0, 0, 30, 60, 0};

void lws_log_line(int level, const char* line)
{
    std::string text = line;
    // log_line() adds its own newline, so the one libwebsockets ends its lines with is taken off.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    log_line("libwebsockets%s: %s", level == LLL_ERR ? " error" : "", text.c_str());
}

}  // namespace

void log_line(const char* format, ...)
{
    char line[600];
    va_list args;
    va_start(args, format);
    // A line longer than 599 characters is cut, not overrun.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

// All the server's state, used by the libwebsockets callbacks on the thread that calls run(). A
// connection is entered in peers when accepted, passes through exchanges for HTTP, or through
// upgrading into clients for a WebSocket. Card changes go through publish() to last_state, from
// which send_next() serves the clients.
struct WebServer::Impl {
    Impl(int listening, int stop_fd, const AccessList& access, const Users& users, PanelCard& card,
         WebSettings settings)
        : listening(listening), stop_fd(stop_fd), access(access), users(users), card(card),
          settings(std::move(settings))
    {}

    int listening;
    int stop_fd;
    // Held by reference, like users and card below: the caller must keep them alive for as long as
    // the server.
    const AccessList& access;
    const Users& users;
    PanelCard& card;
    WebSettings settings;
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    bool tls = false;
    bool stopping = false;

    // Filled in accept_all() and cleared when libwebsockets destroys the connection; its size is
    // the number of open connections.
    std::map<lws*, std::pair<Access, std::string>> peers;  // level, address text
    std::map<lws*, Exchange> exchanges;
    // Clients that passed confirm_upgrade() but are not yet established. They count toward the
    // client limit.
    std::map<lws*, Client> upgrading;
    std::map<lws*, Client> clients;
    std::map<std::string, Session> sessions;
    std::map<std::string, Failures> failures;
    std::string last_state;
    std::string last_status;
    // The clients that may write, not those with the operator role: an operator on a read-only
    // address is not counted and does not hold off the watchdog.
    int operators = 0;
    int idle_wakes = 0;  // the card's descriptor readable with nothing new, in a row

    lws* watch_wsi = nullptr;
    uint64_t watch_generation = 0;  // of the card's descriptor that watch_wsi waits on a copy of
    Timer heartbeat{{}, this};
    Timer poll_timer{{}, this};
    Timer watchdog{{}, this};

    // --- the card

    void publish()
    {
        std::string state = card.state_message();
        // The heartbeat and the polling come here many times a second; an unchanged state must
        // cost the clients nothing.
        if (state == last_state)
            return;
        last_state = std::move(state);
        // One line when the card's status changes: failures are logged,
        // not each new value.
        const std::size_t at = last_state.find("\"status\":\"");
        // The searched text is 10 characters long, so at + 10 is where the value begins and the
        // next quote ends it: from "status":"ok" comes ok.
        const std::string status = at == std::string::npos
                                       ? ""
                                       : last_state.substr(at + 10, last_state.find('"', at + 10) - at - 10);
        if (status != last_status) {
            // The first status is logged unless it is ok; after that a change is logged either
            // way, so a recovery shows too.
            if (!last_status.empty() || status != "ok")
                log_line("card %s: %s", card.label().c_str(), status.c_str());
            last_status = status;
        }
        // Clients are just marked here. send_next() takes last_state when a client can be written
        // to, so several changes in between cost one message.
        for (auto& [wsi, client] : clients) {
            client.state_due = true;
            lws_callback_on_writable(wsi);
        }
    }

    void follow_watch()
    {
        // Nothing to do while the watch is on the card's present descriptor, or while there is
        // neither a watch nor a descriptor. A card made anew may get the same descriptor number,
        // which is why the generation is compared.
        if (card.watch_generation() == watch_generation && (watch_wsi != nullptr) == (card.watch_fd() >= 0))
            return;
        watch_generation = card.watch_generation();
        const int fd = card.watch_fd();
        if (watch_wsi != nullptr) {
            // Closed at its next service: a copy of the old descriptor.
            lws_set_timeout(watch_wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
            // Cleared at once, so that an event still coming from the old copy is not taken for
            // the new watch in on_fd().
            watch_wsi = nullptr;
        }
        if (fd < 0)
            return;
        lws_sock_file_fd_type copy{};
        // libwebsockets closes a descriptor it adopted when it drops the connection, so it gets a
        // copy and the card keeps its own.
        copy.filefd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // watch_wsi stays null here, which differs from the card having a descriptor, so the next
        // heartbeat tries again.
        if (copy.filefd < 0)
            return;
        watch_wsi = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, copy, "pxbwebd-fd", nullptr);
    }

    void on_card_change()
    {
        // The state is read after the rearm, so a change that falls between the two is in the
        // state published. follow_watch() comes last, to pick up a descriptor the first two steps
        // may have replaced.
        card.rearm();
        publish();
        follow_watch();
    }

    // The card's descriptor was readable: the card is looked at, and the
    // descriptor must be quiet then unless the card changed again. One that
    // stays readable with nothing new, time after time, is a wait that does
    // not work here (a simulated card opened as root, the server now
    // another user): the card is looked at every 2 ms instead.
    void on_watch_readable()
    {
        const std::string before = last_state;
        on_card_change();
        pollfd still{card.watch_fd(), POLLIN, 0};
        // A poll with no wait: busy means the descriptor is still readable although the look just
        // made found the same state as before.
        const bool busy = still.fd >= 0 && ::poll(&still, 1, 0) == 1 && last_state == before;
        // One look that finds something new, or a quiet descriptor, starts the count again; 100 in
        // a row are needed to give up the wait.
        idle_wakes = busy ? idle_wakes + 1 : 0;
        if (idle_wakes < 100)
            return;
        log_line("card %s: its wait stays ready with nothing new: the card is looked at every 2 ms instead",
                 card.label().c_str());
        card.give_up_watch();
        follow_watch();
        schedule_poll();
    }

    void schedule_poll()
    {
        // Polling is for a card without a descriptor and stops when the last client has left.
        // established() starts it again; until then the heartbeat still looks at the card.
        if (card.watch_fd() < 0 && !clients.empty())
            lws_sul_schedule(context, 0, &poll_timer.sul, poll_tick, POLL_US);
    }

    static void poll_tick(lws_sorted_usec_list_t* sul)
    {
        Impl& self = *reinterpret_cast<Timer*>(sul)->impl;
        self.publish();
        // A libwebsockets timer fires once, so each tick has to set the next.
        self.schedule_poll();
    }

    static void heartbeat_tick(lws_sorted_usec_list_t* sul)
    {
        Impl& self = *reinterpret_cast<Timer*>(sul)->impl;
        // Goes through the full path, not publish() alone, so that a card made anew also gets a
        // new watch.
        self.on_card_change();
        lws_sul_schedule(self.context, 0, &self.heartbeat.sul, heartbeat_tick, HEARTBEAT_US);
    }

    void arm_watchdog()
    {
        // A watchdog_ms of 0 turns it off. A read-only server never arms it, as it must not write
        // to the card. For 5000 ms the delay below is 5,000,000 microseconds.
        if (settings.watchdog_ms > 0 && !settings.read_only && operators == 0)
            lws_sul_schedule(context, 0, &watchdog.sul, watchdog_fired,
                             static_cast<lws_usec_t>(settings.watchdog_ms) * 1000);
    }

    static void watchdog_fired(lws_sorted_usec_list_t* sul)
    {
        Impl& self = *reinterpret_cast<Timer*>(sul)->impl;
        std::string error;
        // Fires once for an absence: it is armed again when the next operator has come and the
        // last one has left.
        if (self.card.zero_outputs(error))
            log_line("watchdog: no operator for %d ms: outputs and D/A channels set to 0",
                     self.settings.watchdog_ms);
        else
            log_line("watchdog: no operator for %d ms, but the card failed: %s", self.settings.watchdog_ms,
                     error.c_str());
        self.publish();
    }

    // --- who is who

    std::string own_origin(lws* wsi) const
    {
        return std::string(tls ? "https://" : "http://") + lower(header(wsi, WSI_TOKEN_HOST));
    }

    // A browser always says where the page that connects came from: one of
    // another origin is refused (no Origin: not a browser).
    bool origin_ok(lws* wsi) const
    {
        const std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
        return origin.empty() || lower(origin) == own_origin(wsi);
    }

    const std::string& peer_of(lws* wsi)
    {
        // Static, because a reference to it is returned.
        static const std::string unknown = "?";
        const auto found = peers.find(wsi);
        return found == peers.end() ? unknown : found->second.second;
    }

    bool peer_may_write(lws* wsi)
    {
        const auto found = peers.find(wsi);
        return found != peers.end() && found->second.first == Access::write;
    }

    // The pointer goes into the sessions map and holds until that session is erased, so callers
    // use it at once and do not keep it.
    const Session* session_of(lws* wsi)
    {
        const std::string token = cookie_value(header(wsi, WSI_TOKEN_HTTP_COOKIE), COOKIE);
        // A token of another length cannot be one from new_token(), so the map is not searched.
        if (token.size() != 64)
            return nullptr;
        const auto found = sessions.find(token);
        if (found == sessions.end())
            return nullptr;
        // Expired sessions are dropped when their cookie is next shown; there is no timer for
        // them.
        if (found->second.expires < Clock::now()) {
            sessions.erase(found);
            return nullptr;
        }
        return &found->second;
    }

    bool blocked(const std::string& peer)
    {
        const auto found = failures.find(peer);
        // After 5 failures the address waits 30 seconds. The count then still stands, so one more
        // wrong password makes it 6 and blocks for another 30 seconds.
        return found != failures.end() && found->second.count >= FAILURES_BEFORE_BLOCK &&
               Clock::now() - found->second.last < BLOCK_TIME;
    }

    // The password checked, counted against the address when wrong.
    std::optional<Role> log_in(const std::string& peer, const std::string& user, const std::string& password,
                               const char* how)
    {
        // Checking a password is slow by design and runs on the one service thread, so callers ask
        // blocked() before they come here.
        const std::optional<Role> role = users.check(user, password);
        if (role) {
            failures.erase(peer);
            log_line("log-in of %s (%s) from %s by %s", user.c_str(), role_name(*role), peer.c_str(), how);
            return role;
        }
        // Entries whose block time has passed go first. If that frees nothing, the first in the
        // map's order goes, so that the map stays within its limit.
        if (failures.size() >= MAX_FAILURE_ADDRESSES) {
            for (auto i = failures.begin(); i != failures.end();)
                i = Clock::now() - i->second.last > BLOCK_TIME ? failures.erase(i) : std::next(i);
            if (failures.size() >= MAX_FAILURE_ADDRESSES)
                failures.erase(failures.begin());
        }
        Failures& f = failures[peer];
        ++f.count;
        f.last = Clock::now();
        log_line("failed log-in from %s by %s (%d in a row)", peer.c_str(), how, f.count);
        return std::nullopt;
    }

    std::string new_session(const std::string& user, Role role)
    {
        if (sessions.size() >= MAX_SESSIONS) {
            // Sessions live equally long, so the one that expires first is also the oldest log-in.
            auto oldest = sessions.begin();
            for (auto i = sessions.begin(); i != sessions.end(); ++i)
                if (i->second.expires < oldest->second.expires)
                    oldest = i;
            sessions.erase(oldest);
        }
        std::string token = new_token();
        sessions[token] = {user, role, Clock::now() + SESSION_LIFE};
        return token;
    }

    // --- HTTP

    int respond(lws* wsi, unsigned status, const std::string& type, std::string body,
                const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        // Sends the headers now and leaves the body in the exchange for write_body(). A result of
        // 1 tells libwebsockets to close the connection.
        Exchange& x = exchanges[wsi];
        // lws_write puts its framing in front of the data, so LWS_PRE bytes must be free before
        // the pointer it is given.
        unsigned char buffer[LWS_PRE + 4096];
        unsigned char* start = buffer + LWS_PRE;
        unsigned char* p = start;
        unsigned char* end = buffer + sizeof buffer - 1;
        // Keeps a body to send in each answer, so that write_body() ends the transaction the same
        // way for all of them.
        if (body.empty())
            body = "\n";
        std::vector<std::pair<std::string, std::string>> headers = {
            {"cache-control:", "no-store"},
            {"x-content-type-options:", "nosniff"},
            {"x-frame-options:", "DENY"},
            {"referrer-policy:", "same-origin"},
            {"content-security-policy:",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
             "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
        };
        // Sent over TLS alone, as browsers ignore it on a plain connection.
        if (tls)
            headers.push_back({"strict-transport-security:", "max-age=31536000"});
        headers.insert(headers.end(), extra.begin(), extra.end());
        if (lws_add_http_common_headers(wsi, status, type.c_str(), body.size(), &p, end))
            return 1;
        for (const auto& [name, value] : headers)
            if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name.c_str()),
                                            reinterpret_cast<const unsigned char*>(value.c_str()),
                                            static_cast<int>(value.size()), &p, end))
                return 1;
        if (lws_finalize_write_http_header(wsi, start, &p, end))
            return 1;
        x.out = std::move(body);
        x.sent = 0;
        // From here on_body() drops further input, and the end of the request body does not start
        // a second answer.
        x.replying = true;
        lws_callback_on_writable(wsi);
        return 0;
    }

    int write_body(lws* wsi)
    {
        const auto found = exchanges.find(wsi);
        if (found == exchanges.end() || !found->second.replying)
            return 0;
        Exchange& x = found->second;
        // A body of 40000 bytes goes out as 16384, 16384 and 7232, one chunk for each time the
        // connection is writable. The last is marked final.
        const std::size_t chunk = std::min<std::size_t>(x.out.size() - x.sent, 16384);
        std::vector<unsigned char> buffer(LWS_PRE + chunk);
        std::memcpy(buffer.data() + LWS_PRE, x.out.data() + x.sent, chunk);
        const bool last = x.sent + chunk == x.out.size();
        if (lws_write(wsi, buffer.data() + LWS_PRE, chunk, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) !=
            static_cast<int>(chunk))
            return -1;
        x.sent += chunk;
        if (!last) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        // Erased before the transaction is completed, as the connection may then carry another
        // request. Neither found nor x may be used after this line.
        exchanges.erase(found);
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }

    // A path is looked up as a key in the map of loaded files and never opened on disk, so "../"
    // in it leads nowhere.
    const WebFile* file(const std::string& path) const
    {
        const auto found = settings.files.find(path);
        return found == settings.files.end() ? nullptr : &found->second;
    }

    int login_page(lws* wsi, unsigned status, const std::string& message,
                   const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        const WebFile* page = file("/login.html");
        // A bare page stands in when no login page was loaded; having no mark, it shows no
        // message.
        std::string body = page ? page->body : "<!doctype html><title>pxbwebd</title>";
        const std::string mark = "<!--message-->";
        if (const std::size_t at = body.find(mark); at != std::string::npos)
            body.replace(
                at, mark.size(),
                message.empty() ? "" : "<p id=\"message\" role=\"alert\">" + html_escaped(message) + "</p>");
        std::vector<std::pair<std::string, std::string>> headers = extra;
        // HTTP wants a 401 to name a way to log in. The Cookie scheme does not make a browser open
        // its own password box, as Basic would.
        if (status == 401)
            headers.push_back({"www-authenticate:", "Cookie realm=\"pxbwebd\", form-action=\"/login\""});
        return respond(wsi, status, "text/html; charset=utf-8", body, headers);
    }

    // HttpOnly keeps the token from page scripts, and SameSite=Strict from requests that other
    // sites start. Max-Age=0 makes the browser drop the cookie at log-out.
    std::string cookie(const std::string& value, bool clear) const
    {
        return std::string(COOKIE) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
               (tls ? "; Secure" : "") + (clear ? "; Max-Age=0" : "");
    }

    int on_get(lws* wsi, const std::string& path)
    {
        if (path == "/" || path == "/index.html") {
            // The panel's page needs a session; the other files below are served without one.
            if (session_of(wsi) == nullptr)
                return login_page(wsi, 401, "");
            const WebFile* page = file("/index.html");
            return respond(wsi, 200, page->type, page->body);
        }
        // The login page under its own name falls through to 404, as it has to go through
        // login_page() to have its message filled in.
        if (path != "/login.html") {
            if (const WebFile* f = file(path))
                return respond(wsi, 200, f->type, f->body);
        }
        return respond(wsi, 404, "text/plain; charset=utf-8", "not found\n");
    }

    int on_post(lws* wsi, const Exchange& x)
    {
        // Tested before the path, so that another site's page can neither log a user in nor log
        // one out.
        if (!origin_ok(wsi))
            return respond(wsi, 403, "text/plain; charset=utf-8",
                           "a page of another origin may not post here\n");
        if (x.path == "/logout") {
            // The session ends on the server too, so a copy of the cookie kept elsewhere is worth
            // nothing afterwards.
            if (const std::string token = cookie_value(header(wsi, WSI_TOKEN_HTTP_COOKIE), COOKIE);
                !token.empty())
                sessions.erase(token);
            // 303 makes the browser fetch / with GET, so a reload of the page does not post again.
            return respond(wsi, 303, "text/plain; charset=utf-8", "logged out: see /\n",
                           {{"location:", "/"}, {"set-cookie:", cookie("", true)}});
        }
        if (x.path != "/login")
            return respond(wsi, 404, "text/plain; charset=utf-8", "not found\n");
        const std::string& peer = peer_of(wsi);
        // Before log_in(), so a blocked address costs no password check and does not lengthen its
        // own block.
        if (blocked(peer))
            return login_page(wsi, 429, "Too many failed log-ins: wait 30 seconds, then try again.",
                              {{"retry-after:", "30"}});
        const std::string user = form_value(x.body, "user");
        const std::optional<Role> role = log_in(peer, user, form_value(x.body, "password"), "form");
        if (!role)
            return login_page(wsi, 401, "Wrong user name or password.");
        return respond(wsi, 303, "text/plain; charset=utf-8", "logged in: see /\n",
                       {{"location:", "/"}, {"set-cookie:", cookie(new_session(user, *role), false)}});
    }

    int on_http(lws* wsi, const char* uri)
    {
        Exchange& x = exchanges[wsi];
        // A kept-alive connection uses the same lws pointer for its next request, so what is left
        // of an earlier one is cleared.
        x = Exchange{};
        x.path = uri ? uri : "";
        if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0) {
            x.post = true;
            // A POST with no body is answered at once.
            if (header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH).empty() ||
                header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH) == "0")
                return on_post(wsi, x);
            // The answer waits for the body: on_body() gathers it, and the completion callback
            // then calls on_post().
            return 0;
        }
        if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0)
            return on_get(wsi, x.path);
        return respond(wsi, 405, "text/plain; charset=utf-8", "only GET and POST are served\n",
                       {{"allow:", "GET, POST"}});
    }

    int on_body(lws* wsi, const char* data, std::size_t length)
    {
        Exchange& x = exchanges[wsi];
        // Once the 413 below is under way, the rest of a body that is too long still arrives and
        // is dropped here.
        if (x.replying)
            return 0;
        // With 2000 bytes held, 48 more are taken and 49 are refused.
        if (x.body.size() + length > MAX_BODY)
            return respond(wsi, 413, "text/plain; charset=utf-8", "the body is too large\n");
        x.body.append(data, length);
        return 0;
    }

    // --- the WebSocket

    // The upgrade's own check: a refusal is the HTTP status itself.
    int confirm_upgrade(lws* wsi)
    {
        // Writes the refusal in one piece and returns -1, which closes the connection. A new
        // status also needs its name in the table, as at() throws for one that is missing.
        const auto refuse = [&](unsigned status, const char* why) {
            log_line("WebSocket from %s refused: %s", peer_of(wsi).c_str(), why);
            // The status line written here: WebSocket clients read an
            // HTTP/1.1 answer only.
            static const std::map<unsigned, const char*> NAMES = {{401, "Unauthorized"},
                                                                  {403, "Forbidden"},
                                                                  {404, "Not Found"},
                                                                  {429, "Too Many Requests"},
                                                                  {503, "Service Unavailable"}};
            const std::string body = std::string(why) + "\n";
            const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + NAMES.at(status) +
                                     "\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: " +
                                     std::to_string(body.size()) + "\r\ncache-control: no-store\r\n" +
                                     (status == 401 ? "www-authenticate: Basic realm=\"pxbwebd\"\r\n" : "") +
                                     "connection: close\r\n\r\n" + body;
            std::vector<unsigned char> buffer(LWS_PRE + text.size());
            std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
            lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_HTTP_HEADERS);
            return -1;
        };
        // The checks run from cheap to dear: path, origin, session, block, and the password last.
        if (header(wsi, WSI_TOKEN_GET_URI) != "/ws")
            return refuse(404, "the WebSocket is at /ws");
        if (!origin_ok(wsi))
            return refuse(403, "a page of another origin");
        Client client;
        client.peer = peer_of(wsi);
        // A browser comes with its session cookie. Other clients, without one, send Basic
        // credentials, whose failures count against the address just as the form's do.
        if (const Session* s = session_of(wsi)) {
            client.user = s->user;
            client.role = s->role;
        } else {
            const std::string authorization = header(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
            if (authorization.rfind("Basic ", 0) != 0)
                return refuse(401, "no log-in");
            if (blocked(client.peer))
                return refuse(429, "too many failed log-ins");
            // Base64 decodes to fewer bytes than it is written in, so the size of the whole header
            // is room enough. The 6 skipped below are the letters of "Basic" and its space.
            std::string pair(authorization.size(), '\0');
            std::size_t decoded = 0;
            if (sodium_base642bin(reinterpret_cast<unsigned char*>(pair.data()), pair.size(),
                                  authorization.c_str() + 6, authorization.size() - 6, nullptr, &decoded,
                                  nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
                return refuse(401, "Authorization is not Basic base64");
            pair.resize(decoded);
            // The first colon divides, so a password may hold colons: "ann:a:b" is the user ann
            // with the password a:b. User names cannot contain one.
            const std::size_t colon = pair.find(':');
            if (colon == std::string::npos)
                return refuse(401, "Authorization is not USER:PASSWORD");
            client.user = pair.substr(0, colon);
            const std::optional<Role> role =
                log_in(client.peer, client.user, pair.substr(colon + 1), "Basic");
            if (!role)
                return refuse(401, "wrong user name or password");
            client.role = *role;
        }
        // Clients still upgrading are counted, or several connecting at the same time could pass
        // the limit together.
        if (clients.size() + upgrading.size() >= static_cast<std::size_t>(settings.max_clients))
            return refuse(503, "as many WebSocket clients as --max-clients allows");
        // Role, server setting and address must all allow it. This is decided once for the
        // connection, and on_message() tests nothing but the result.
        client.may_write = client.role == Role::operator_ && !settings.read_only && peer_may_write(wsi);
        // Kept until LWS_CALLBACK_ESTABLISHED, where established() moves it to clients. A
        // connection dropped before that is cleared in callback_http.
        upgrading[wsi] = std::move(client);
        return 0;
    }

    void established(lws* wsi)
    {
        const auto found = upgrading.find(wsi);
        Client client = found == upgrading.end() ? Client{} : std::move(found->second);
        if (found != upgrading.end())
            upgrading.erase(found);
        log_line("%s (%s%s) connected from %s", client.user.c_str(), role_name(client.role),
                 client.may_write ? "" : ", read only", client.peer.c_str());
        // The count goes from 0 to 1 with the first client that may write, which stops the
        // watchdog; a second leaves the timer alone.
        if (client.may_write && operators++ == 0)
            lws_sul_cancel(&watchdog.sul);
        clients[wsi] = std::move(client);
        if (last_state.empty())
            publish();
        // Asks for the first writable callback, in which send_next() sends the hello.
        lws_callback_on_writable(wsi);
        schedule_poll();
    }

    void closed(lws* wsi)
    {
        // Called for the end of the WebSocket and again when the connection is destroyed. The
        // second call finds no client and returns, so operators goes down once for each client.
        upgrading.erase(wsi);
        const auto found = clients.find(wsi);
        if (found == clients.end())
            return;
        log_line("%s left (%s)", found->second.user.c_str(), found->second.peer.c_str());
        // The last client that may write has gone: the watchdog's time begins now.
        if (found->second.may_write && --operators == 0)
            arm_watchdog();
        clients.erase(found);
    }

    std::string hello(const Client& client) const
    {
        // User and card label go through json_string, as they may hold characters JSON must
        // escape; the other values are fixed words or numbers.
        return "{\"type\":\"hello\",\"user\":" + json_string(client.user) + ",\"role\":\"" +
               role_name(client.role) + "\",\"may_write\":" + (client.may_write ? "true" : "false") +
               ",\"read_only\":" + (settings.read_only ? "true" : "false") +
               ",\"card\":" + json_string(card.label()) +
               ",\"simulated\":" + (card.simulated() ? "true" : "false") +
               ",\"max_message\":" + std::to_string(MAX_MESSAGE) + "}";
    }

    // command is null when the message could not be parsed, and the answer then has no id. A
    // command with id 7 that worked gives {"type":"done","id":7}.
    static std::string answer(const Command* command, const char* type, const std::string& error)
    {
        std::string text = std::string("{\"type\":\"") + type + "\"";
        if (command && command->id)
            text += ",\"id\":" + std::to_string(*command->id);
        if (!error.empty())
            text += ",\"error\":" + json_string(error);
        return text + "}";
    }

    // false: the client is to be closed.
    bool queue(lws* wsi, Client& client, std::string text)
    {
        // Counts answers alone. States are not queued, so a client that is slow to read them is
        // not closed for it here.
        if (client.queued.size() >= MAX_QUEUED) {
            log_line("%s (%s) closed: it does not read its answers", client.user.c_str(),
                     client.peer.c_str());
            return false;
        }
        client.queued.push_back(std::move(text));
        lws_callback_on_writable(wsi);
        return true;
    }

    bool on_message(lws* wsi, Client& client, const std::string& text)
    {
        std::string error;
        const std::optional<Command> command = parse_command(text, error);
        if (!command)
            return queue(wsi, client, answer(nullptr, "refused", error));
        // Before the test for writing, so that viewers may ping as well.
        if (command->kind == CommandKind::ping)
            return queue(wsi, client, answer(&*command, "pong", ""));
        if (!client.may_write) {
            // The first reason that applies is given; with the first two ruled out, it is the
            // address that may only read.
            const char* why = settings.read_only               ? "the server is read-only"
                              : client.role != Role::operator_ ? "a viewer may not write"
                                                               : "this address may only read";
            return queue(wsi, client, answer(&*command, "refused", why));
        }
        if (!card.apply(*command, error)) {
            // Published after a failure too, since the attempt may have left the card in another
            // state or status.
            publish();
            return queue(wsi, client, answer(&*command, "refused", error));
        }
        // This only marks the new state as due. send_next() takes queued answers first, so the
        // client reads "done" before the state that follows from it.
        publish();
        return queue(wsi, client, answer(&*command, "done", ""));
    }

    int receive(lws* wsi, const char* data, std::size_t length)
    {
        const auto found = clients.find(wsi);
        if (found == clients.end())
            return -1;
        Client& client = found->second;
        // A message may come in several pieces. The first one clears what was left and settles
        // whether the message is binary, which holds for the pieces after it.
        if (lws_is_first_fragment(wsi)) {
            client.rx.clear();
            client.rx_refused = lws_frame_is_binary(wsi);
        }
        // Tested before the append, so rx never grows past MAX_MESSAGE, however many pieces come.
        if (client.rx.size() + length > MAX_MESSAGE) {
            log_line("%s (%s) closed: a message longer than %zu bytes", client.user.c_str(),
                     client.peer.c_str(), MAX_MESSAGE);
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
            return -1;
        }
        // A binary message is not stored but is read to its end, so that it gets one answer
        // instead of one for each piece.
        if (!client.rx_refused)
            client.rx.append(data, length);
        // Both tests are needed: the last frame of a message can itself arrive in parts, and the
        // message is whole when nothing of that frame is left.
        if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0)
            return 0;
        const std::string text = std::move(client.rx);
        // A string that was moved from may hold anything, so it is emptied for the next message.
        client.rx.clear();
        if (client.rx_refused)
            return queue(wsi, client, answer(nullptr, "refused", "messages are JSON text, not binary")) ? 0
                                                                                                        : -1;
        return on_message(wsi, client, text) ? 0 : -1;
    }

    // Sends one message for each writable callback, as libwebsockets expects, and asks for another
    // callback while something is left. The hello goes first, then the answers in order, then the
    // state.
    int send_next(lws* wsi)
    {
        const auto found = clients.find(wsi);
        if (found == clients.end())
            return 0;
        Client& client = found->second;
        std::string text;
        if (client.hello_due) {
            text = hello(client);
            client.hello_due = false;
        } else if (!client.queued.empty()) {
            text = std::move(client.queued.front());
            client.queued.pop_front();
        } else if (client.state_due && !last_state.empty()) {
            // The newest state only: a client that reads slowly skips the
            // states it did not take in time.
            text = last_state;
            client.state_due = false;
        } else {
            return 0;
        }
        std::vector<unsigned char> buffer(LWS_PRE + text.size());
        std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
        // A short count means the connection failed; -1 closes it.
        if (lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT) <
            static_cast<int>(text.size()))
            return -1;
        if (!client.queued.empty() || client.state_due)
            lws_callback_on_writable(wsi);
        return 0;
    }

    // --- descriptors

    void accept_all()
    {
        // At most 64 at a time, so that a rush of connections does not hold up the clients. Those
        // left keep the listening descriptor readable, and the next round takes them.
        for (int n = 0; n < 64; ++n) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            // SOCK_NONBLOCK here is for the new socket. The loop ends on an empty queue only if
            // the listening descriptor is non-blocking itself.
            const int fd =
                accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const std::optional<Address> address = address_of(peer);
            // An address that cannot be read has no level and is refused like one that no rule
            // holds.
            const std::optional<Access> level = address ? access.access_of(address->bytes) : std::nullopt;
            const std::string text = address ? address_text(*address) : "?";
            if (!level) {
                log_line("connection from %s refused: no --allow rule holds it", text.c_str());
                close(fd);
                continue;
            }
            if (peers.size() >= MAX_CONNECTIONS) {
                log_line("connection from %s refused: %zu connections already", text.c_str(),
                         MAX_CONNECTIONS);
                close(fd);
                continue;
            }
            // Each message is a whole answer: sent at once, not held back
            // for the peer's acknowledgement of the one before (Nagle).
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // libwebsockets sees the socket after the address check has passed; the level kept
            // here later decides whether the client may write.
            if (lws* wsi = lws_adopt_socket_vhost(vhost, fd))
                peers[wsi] = {*level, text};
        }
    }

    int on_fd(lws* wsi, lws_callback_reasons reason)
    {
        const int fd = lws_get_socket_fd(wsi);
        if (reason == LWS_CALLBACK_RAW_CLOSE_FILE) {
            // The present watch has closed by itself: with this cleared, follow_watch() adopts a
            // fresh copy at the next heartbeat. An old watch must not clear the new one.
            if (wsi == watch_wsi)
                watch_wsi = nullptr;
            return 0;
        }
        if (reason != LWS_CALLBACK_RAW_RX_FILE)
            return 0;
        if (fd == listening) {
            accept_all();
        } else if (fd == stop_fd) {
            // Reading takes the signal off the descriptor and tells its number for the log; the
            // server stops even if the read fails.
            signalfd_siginfo info{};
            if (read(stop_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                log_line("stopping: %s", strsignal(static_cast<int>(info.ssi_signo)));
            stopping = true;
            // Makes lws_service return, so that run() sees the flag at once instead of at the next
            // event.
            lws_cancel_service(context);
        } else if (wsi == watch_wsi) {
            on_watch_readable();
        } else {
            // An old watch's copy: done with.
            return -1;
        }
        return 0;
    }

    void adopt_fd(int fd)
    {
        // From here the context owns the descriptor and closes it when it is destroyed, so the
        // caller must not close it as well.
        lws_sock_file_fd_type d{};
        d.filefd = fd;
        if (lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, d, "pxbwebd-fd", nullptr) == nullptr)
            throw std::runtime_error("libwebsockets cannot wait on a descriptor");
    }
};

namespace {

// The pointer the constructor put in the context's user field, the one link from a libwebsockets
// callback to this server.
WebServer::Impl* impl_of(lws* wsi)
{
    return static_cast<WebServer::Impl*>(lws_context_user(lws_get_context(wsi)));
}

int callback_http(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    WebServer::Impl* self = impl_of(wsi);
    if (self == nullptr)
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    switch (reason) {
    case LWS_CALLBACK_HTTP:
        return self->on_http(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_BODY:
        return self->on_body(wsi, static_cast<const char*>(in), len);
    case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
        Exchange& x = self->exchanges[wsi];
        // When on_body() has already answered 413, the request is not handled a second time.
        return x.replying ? 0 : self->on_post(wsi, x);
    }
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return self->write_body(wsi);
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        // The connection ended before its answer or its upgrade was complete; both entries are
        // dropped.
        self->exchanges.erase(wsi);
        self->upgrading.erase(wsi);
        break;
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
        return self->confirm_upgrade(wsi);
    case LWS_CALLBACK_ESTABLISHED:
        // After the upgrade the connection is a WebSocket and has no HTTP answer left to send.
        self->exchanges.erase(wsi);
        self->established(wsi);
        break;
    case LWS_CALLBACK_RECEIVE:
        return self->receive(wsi, static_cast<const char*>(in), len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return self->send_next(wsi);
    case LWS_CALLBACK_CLOSED:
        self->closed(wsi);
        break;
    case LWS_CALLBACK_WSI_DESTROY:
        // The last callback for a connection clears whatever is left of it. The maps are keyed by
        // its address, which a later connection may get again and would then inherit an old client
        // or access level.
        self->exchanges.erase(wsi);
        self->upgrading.erase(wsi);
        self->closed(wsi);
        self->peers.erase(wsi);
        break;
    default:
        break;
    }
    // The cases that end with break come here too, so that libwebsockets' own default handling
    // still runs for them.
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}

int callback_fd(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    WebServer::Impl* self = impl_of(wsi);
    if (self == nullptr)
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    return self->on_fd(wsi, reason);
}

}  // namespace

WebServer::WebServer(int listening, int stop_fd, const AccessList& access, const Users& users,
                     PanelCard& card, WebSettings settings)
    : impl_(std::make_unique<Impl>(listening, stop_fd, access, users, card, std::move(settings)))
{
    Impl& s = *impl_;
    // A certificate in the settings is what turns TLS on; origins, cookies and headers follow this
    // flag.
    s.tls = !s.settings.cert.empty();
    lws_set_log_level(LLL_ERR, lws_log_line);

    lws_context_creation_info info{};
    // With explicit vhosts the context starts without a server of its own, so a bad certificate
    // fails separately below and gets its own message.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | (s.tls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0);
    // impl_of() reads this back. The Impl lives on the heap behind impl_, so the pointer stays
    // good for the life of the context.
    info.user = impl_.get();
    // -1 tells libwebsockets to leave the user and group of the process as they are.
    info.uid = static_cast<uid_t>(-1);
    info.gid = static_cast<gid_t>(-1);
    info.timeout_secs = 20;
    s.context = lws_create_context(&info);
    if (s.context == nullptr)
        throw std::runtime_error("libwebsockets cannot start");

    lws_context_creation_info vhost{};
    // libwebsockets does not listen itself: accept_all() takes the connections, so that an address
    // is checked before a byte of HTTP or TLS is read from it.
    vhost.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    vhost.vhost_name = "pxbwebd";
    vhost.protocols = PROTOCOLS;
    vhost.options = s.tls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0;
    vhost.retry_and_idle_policy = &RETRY;
    // Offers HTTP/1.1 alone under TLS, so a browser does not choose HTTP/2; confirm_upgrade()
    // writes its refusals as HTTP/1.1.
    vhost.alpn = "http/1.1";
    vhost.uid = static_cast<uid_t>(-1);
    vhost.gid = static_cast<gid_t>(-1);
    if (s.tls) {
        vhost.server_ssl_cert_mem = s.settings.cert.data();
        vhost.server_ssl_cert_mem_len = static_cast<unsigned>(s.settings.cert.size());
        vhost.server_ssl_private_key_mem = s.settings.key.data();
        vhost.server_ssl_private_key_mem_len = static_cast<unsigned>(s.settings.key.size());
    }
    // libwebsockets' own lines about a certificate are not the one line
    // said here.
    lws_set_log_level(0, nullptr);
    s.vhost = lws_create_vhost(s.context, &vhost);
    lws_set_log_level(LLL_ERR, lws_log_line);
    if (s.vhost == nullptr) {
        // When a constructor throws, the destructor does not run, so the context has to be
        // destroyed here.
        lws_context_destroy(s.context);
        throw std::runtime_error(s.tls ? "the certificate and key cannot be used: not PEM, or not a pair"
                                       : "libwebsockets cannot make its server");
    }
    try {
        s.adopt_fd(listening);
        s.adopt_fd(stop_fd);
    } catch (...) {
        lws_context_destroy(s.context);
        throw;
    }
    // Publishing before the service starts gives the first client a state to be sent.
    // follow_watch() needs the vhost, so it comes after that is made.
    s.publish();
    s.follow_watch();
    lws_sul_schedule(s.context, 0, &s.heartbeat.sul, Impl::heartbeat_tick, HEARTBEAT_US);
    // Counts from the start: if no operator connects in time, the outputs are set to 0 even though
    // none was ever there.
    s.arm_watchdog();
}

// Destroying the context runs the close callbacks, which still use the maps of Impl. It is
// therefore done in the body, before impl_ itself is freed.
WebServer::~WebServer()
{
    // The context closes every connection and the descriptors it adopted.
    lws_context_destroy(impl_->context);
}

int WebServer::run()
{
    // Each call handles waiting events and timers, then returns. The loop ends when on_fd() has
    // set stopping or when libwebsockets reports a failure; the result is 0 in both cases.
    while (!impl_->stopping)
        if (lws_service(impl_->context, 0) < 0)
            break;
    return 0;
}
