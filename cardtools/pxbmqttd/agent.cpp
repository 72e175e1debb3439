// SPDX-License-Identifier: MIT
#include "agent.h"

#include "card_facts.h"
#include "da_range.h"
#include "payload.h"
#include "sparkplug.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using mqtt_agent::CommandTarget;
using mqtt_agent::CommandValue;
using mqtt_agent::json_quoted;

// Spooled verdicts sent at once, awaiting their acknowledgement.
constexpr std::size_t SPOOL_IN_FLIGHT = 10;
// The longest poll() while connected: keep-alive pings and the broker's
// silence are looked at this often.
constexpr int MISC_EVERY_MS = 1000;
// The same limit decides in send_spool whether a verdict may be sent. selftest_readable stores a
// little more than this, so output that is too long stays recognizable by its size.
constexpr std::size_t MAX_SELFTEST_OUTPUT = Spool::MAX_RESULT;

int64_t now_ms()
{
    // Every timer of the agent uses this clock, which does not jump when the wall clock is set.
    // Times shown to others come from wall_ns and utc_time instead.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

std::string utc_time()
{
    return mqtt_agent::utc_time_text();
}

std::string number_text(double value, int decimals)
{
    // A very large number is cut to 31 characters, which snprintf keeps terminated. 2.5 with 3
    // decimals gives "2.500".
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A whole number 0-max in a topic level ("3" of set/da/3).
std::optional<int> level_number(std::string_view text, int max)
{
    // Two characters are enough for the largest index used, 15, and keep the sum below from
    // overflowing.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // A leading zero is refused, so each bit or channel has one topic only: "3" is taken, "03" is
    // not. "15" gives 1 * 10 + 5 = 15 and passes for bits, but not for channels, where max is 5.
    if (value > max || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return value;
}

// libmosquitto's text for rc, without its full stop: the log line goes on.
std::string mosquitto_text(int rc)
{
    // MOSQ_ERR_ERRNO means that the reason is in errno, so this has to run before another call can
    // change it.
    std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

}  // namespace

// All state of the agent, used by one thread. run() waits in poll() and then calls libmosquitto's
// loop functions, which call the static callbacks below with this object as their user pointer. As
// the callbacks run inside those calls, no locks are needed, but they must not destroy the client:
// they set connection_over, and the loop does the rest. The card's last known state is kept here,
// so that a new connection can publish all of it.
struct Agent::Impl {
    AgentOptions o;
    CardSide& card;
    const Spool& spool;
    std::string broker_text;

    // Null between two attempts. From attempt() on it is set, while connected waits for the
    // broker's acceptance.
    mosquitto* mosq = nullptr;
    bool connected = false;
    bool connection_over = false;  // set by the callbacks, acted on in the loop
    std::string over_reason;
    // 0 lies in the past, so the first attempt is made in the first round of the loop.
    int64_t next_attempt_ms = 0;
    int backoff_s = 1;
    // The start of the present outage, which failed attempts do not move.
    int64_t down_since_ms = 0;
    // Up after the broker watchdog acted, so that it acts once per outage. An accepted connection
    // takes it down.
    bool watchdog_fired = false;
    int64_t last_command_ms = 0;
    bool command_watchdog_fired = false;

    int signal_fd = -1;
    int spool_fd = -1;  // inotify on the spool folder
    // True at the start, so verdicts left in the folder by an earlier run are found at the first
    // connection.
    bool spool_dirty = true;
    std::deque<std::string> spool_queue;
    std::map<int, std::string> in_flight;  // mid -> verdict file

    // The card as last published.
    CardStatus status = CardStatus::lost;
    // False until the first look, which thereby counts as a change of state whatever it finds.
    bool looked = false;
    std::string why;
    // A JSON array as text, put into payloads unquoted and compared as text to see a change.
    std::string faults = "[]";
    uint16_t inputs = 0;
    uint16_t changed = 0;  // bits changed since the last di published
    bool di_pending = false;
    std::string change_time;
    uint64_t change_ms = 0;  // the same, ms since 1970
    // Far enough before the clock's zero that the first change of an input is not held back, even
    // just after the machine has started.
    int64_t last_di_ms = -1'000'000;
    int64_t next_look_ms = 0;
    // 0 marks that no refresh was planned yet: the first connected round only sets the time, as
    // the connection itself has published everything.
    int64_t next_refresh_ms = 0;
    // Empty means that the word is not known. It is then published as null, and write_problem
    // takes the other bits as 0.
    std::optional<uint16_t> outputs;
    std::array<std::optional<uint16_t>, card_facts::DA_CHANNELS> da{};

    // --sparkplug: the edge node, whose births and data replace the state
    // topics, and whose NCMD and DCMD replace set/.
    std::unique_ptr<sparkplug::Node> sp;

    // A self-test running: pxbtest's standard output, and whom to answer.
    pid_t selftest_pid = -1;
    int selftest_fd = -1;
    std::string selftest_output;
    std::string selftest_serial;
    std::string selftest_reply_topic;
    std::string selftest_correlation;
    bool stopping = false;

    Impl(const AgentOptions& options, CardSide& c, const Spool& s) : o(options), card(c), spool(s)
    {
        broker_text = std::string(o.tls ? "mqtts://" : "mqtt://") + o.host + ":" + std::to_string(o.port);
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&set, sig);
        // A signalfd only delivers signals that are blocked. Unblocked, SIGTERM would end the
        // process before stop() could run.
        signal_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (signal_fd < 0)
            throw std::runtime_error(std::string("cannot take signals: ") + std::strerror(errno));
        spool_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Both events come when a file is complete, moved in or closed after writing. Watching for
        // its creation would wake the agent while the verdict is still being written.
        if (spool_fd < 0 ||
            inotify_add_watch(spool_fd, spool.folder().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            throw std::runtime_error("cannot watch the spool folder " + spool.folder() + ": " +
                                     std::strerror(errno));
        // Both watchdogs count from the start, so an agent that never reaches its broker, or never
        // gets a command, still trips them.
        last_command_ms = down_since_ms = now_ms();
        if (!o.sparkplug_group.empty())
            sp = std::make_unique<sparkplug::Node>(o.sparkplug_group, o.sparkplug_edge, o.sparkplug_device);
        if (std::optional<uint16_t> latch = card.output_latch())
            outputs = *latch;
        if (std::optional<std::array<uint16_t, card_facts::DA_CHANNELS>> codes = card.da_codes()) {
            for (std::size_t n = 0; n < card_facts::DA_CHANNELS; ++n)
                da[n] = (*codes)[n];
        }
    }

    ~Impl()
    {
        drop_connection();
        if (selftest_pid > 0) {
            // A self-test still running is ended and waited for, so that no pxbtest goes on
            // driving the card after the agent, and no dead child is left.
            kill(selftest_pid, SIGTERM);
            waitpid(selftest_pid, nullptr, 0);
        }
        if (selftest_fd >= 0)
            close(selftest_fd);
        close(spool_fd);
        close(signal_fd);
    }

    std::string topic(const std::string& suffix) const { return o.base + "/" + suffix; }

    // --- the connection ---------------------------------------------------

    static void on_connect(mosquitto*, void* self, int rc, int, const mosquitto_property*)
    {
        static_cast<Impl*>(self)->connected_answer(rc);
    }
    static void on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property*)
    {
        Impl* impl = static_cast<Impl*>(self);
        // A refusal in the CONNACK said why already.
        if (!impl->connection_over)
            impl->over_reason = rc == 0 ? "closed" : impl->with_library_error(mosquitto_text(rc));
        // Only noted here. connection_lost destroys the client once libmosquitto's loop function
        // has returned, since that function still uses it.
        impl->connection_over = true;
    }
    // libmosquitto's own error lines (OpenSSL's reason of a failed
    // handshake), kept for the log line of the failure.
    static void on_library_log(mosquitto*, void* self, int level, const char* text)
    {
        // The text is copied, as the pointer is only good during the callback.
        if (level == MOSQ_LOG_ERR && text != nullptr)
            static_cast<Impl*>(self)->library_error = text;
    }
    std::string library_error;
    std::string with_library_error(const std::string& reason)
    {
        // The library's line is used up by the failure it belongs to, so a later one does not show
        // an old reason.
        std::string text = library_error.empty() ? reason : reason + " (" + library_error + ")";
        library_error.clear();
        return text;
    }

    static void on_publish(mosquitto*, void* self, int mid, int, const mosquitto_property*)
    {
        static_cast<Impl*>(self)->acknowledged(mid);
    }
    static void on_message(mosquitto*, void* self, const mosquitto_message* message,
                           const mosquitto_property* properties)
    {
        static_cast<Impl*>(self)->command(message, properties);
    }

    // Makes a new client for each attempt. An error known at once ends in retry_later. Otherwise
    // the answer comes through on_connect or on_disconnect while the loop runs.
    void attempt()
    {
        // The true asks for a clean start: the broker keeps no subscriptions from before, so
        // connected_answer has to subscribe each time.
        mosq = mosquitto_new(o.client_id.c_str(), true, this);
        if (mosq == nullptr)
            throw std::runtime_error("cannot make an MQTT client: out of memory");
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // A change goes out at once, not behind the acknowledgement of the
        // one before (Nagle): on a slow link that wait is a round trip.
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_v5_callback_set(mosq, on_connect);
        mosquitto_disconnect_v5_callback_set(mosq, on_disconnect);
        mosquitto_publish_v5_callback_set(mosq, on_publish);
        mosquitto_message_v5_callback_set(mosq, on_message);
        mosquitto_log_callback_set(mosq, on_library_log);
        // The broker says "false" for us when we go without a word.
        const std::string online = topic("online");
        // The will travels in the CONNECT packet, so it has to be set before connecting. The plain
        // one is retained, so that it replaces the retained "true" for clients that subscribe
        // later. 5 is the length of "false".
        if (sp)
            sparkplug_will();
        else
            mosquitto_will_set_v5(mosq, online.c_str(), 5, "false", 1, true, nullptr);
        if (!o.user.empty())
            mosquitto_username_pw_set(mosq, o.user.c_str(), o.password.c_str());
        int rc = MOSQ_ERR_SUCCESS;
        if (o.tls) {
            // Without a CA file the system's certificate folder is used. The library needs at
            // least one of the two.
            rc = mosquitto_tls_set(mosq, o.ca_file.empty() ? nullptr : o.ca_file.c_str(),
                                   o.ca_file.empty() ? "/etc/ssl/certs" : nullptr,
                                   o.cert_file.empty() ? nullptr : o.cert_file.c_str(),
                                   o.key_file.empty() ? nullptr : o.key_file.c_str(), nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_connect_async(mosq, o.host.c_str(), o.port, o.keepalive_s);
        if (rc != MOSQ_ERR_SUCCESS) {
            // The reason is fetched first, because drop_connection may change errno.
            const std::string why = with_library_error(mosquitto_text(rc));
            drop_connection();
            retry_later("cannot connect to " + broker_text + ": " + why);
        }
    }

    // Plans the next attempt and doubles the wait for the one after it. With a limit of 60 the
    // waits are 1, 2, 4, 8, 16, 32, 60 and then 60 s each. An accepted connection sets it back to
    // 1.
    void retry_later(const std::string& line)
    {
        log_line("%s; trying again in %d s", line.c_str(), backoff_s);
        next_attempt_ms = now_ms() + int64_t{backoff_s} * 1000;
        backoff_s = std::min(backoff_s * 2, o.reconnect_max_s);
    }

    // Brings the connection's state back to where attempt() can start anew. It may also be called
    // without a client, as the destructor does.
    void drop_connection()
    {
        if (mosq != nullptr) {
            mosquitto_destroy(mosq);
            mosq = nullptr;
        }
        // What was in flight stays in the spool and goes again.
        in_flight.clear();
        spool_queue.clear();
        spool_dirty = true;
        connection_over = false;
        // The outage starts only when a connection that stood is lost. Were it set after each
        // failed attempt too, the broker watchdog's time would start again with every retry and
        // might not run out.
        if (connected)
            down_since_ms = now_ms();
        connected = false;
    }

    void connected_answer(int rc)
    {
        // A refusal reaches the loop through the same flag as a lost connection, with its reason
        // set before on_disconnect could put a vaguer one there.
        if (rc != 0) {
            connection_over = true;
            over_reason = std::string("refused: ") + mosquitto_reason_string(rc);
            return;
        }
        connected = true;
        backoff_s = 1;
        // The broker watchdog is ready for the next outage.
        watchdog_fired = false;
        if (sp) {
            sparkplug_connected();
            return;
        }
        log_line("connected to %s as %s; topics under %s/", broker_text.c_str(), o.client_id.c_str(),
                 o.base.c_str());
        const std::string set = topic("set/#");
        const std::string cmd = topic("cmd/#");
        char* subscriptions[] = {const_cast<char*>(set.c_str()), const_cast<char*>(cmd.c_str())};
        // Retain as published: a retained command is seen as one (and
        // refused), not only when the broker hands it out at a connect.
        mosquitto_subscribe_multiple(mosq, nullptr, 2, subscriptions, 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                                     nullptr);
        // This takes the place of the "false" that the will may have left. The card's whole state
        // follows, since changes during the outage were not queued, and then the waiting verdicts.
        publish("online", "true", true);
        publish_all();
        send_spool();
    }

    void connection_lost()
    {
        // Both are copied before drop_connection clears connected: they decide whether the line
        // says disconnected or cannot connect.
        const bool was = connected;
        const std::string reason = over_reason.empty() ? "connection lost" : over_reason;
        drop_connection();
        if (was)
            retry_later("disconnected from " + broker_text + ": " + reason);
        else
            retry_later("cannot connect to " + broker_text + ": " + reason);
    }

    // Publishes with QoS 1 and returns the message id, which on_publish names again when the
    // broker has acknowledged it, or -1 when nothing was handed over. Without a connection the
    // message is dropped, not queued. With full_topic given, suffix is not used.
    int publish(const std::string& suffix, const std::string& payload, bool retain,
                const mosquitto_property* properties = nullptr, const std::string* full_topic = nullptr)
    {
        if (!connected)
            return -1;
        int mid = 0;
        const std::string where = full_topic ? *full_topic : topic(suffix);
        const int rc = mosquitto_publish_v5(mosq, &mid, where.c_str(), static_cast<int>(payload.size()),
                                            payload.data(), 1, retain, properties);
        if (rc != MOSQ_ERR_SUCCESS) {
            log_line("cannot publish %s: %s", where.c_str(), mosquitto_strerror(rc));
            return -1;
        }
        return mid;
    }

    // --- the card's state ---------------------------------------------------

    bool answering() const { return status == CardStatus::answering; }

    void publish_card()
    {
        // With Sparkplug each of the publish functions for the card ends in sparkplug_data, which
        // works out from the whole state what there is to say.
        if (sp)
            return sparkplug_data();
        std::string payload = "{\"state\":\"" + std::string(card_status_name(status)) +
                              "\",\"card\":" + json_quoted(card.label()) + ",\"faults\":" + faults;
        if (!why.empty() && !answering())
            payload += ",\"why\":" + json_quoted(why);
        publish("card", payload + "}", true);
    }

    void publish_di()
    {
        if (sp) {
            sparkplug_data();
            return di_published();
        }
        // A card that does not answer has no inputs: no stale word stands.
        std::string payload =
            answering() ? "{\"word\":" + std::to_string(inputs) + ",\"changed\":" + std::to_string(changed)
                        : std::string("{\"word\":null,\"changed\":0");
        // The time of the change is given only with a valid word. Otherwise it is the time of this
        // message.
        payload += ",\"time\":\"" + (change_time.empty() || !answering() ? utc_time() : change_time) + "\"";
        if (!answering())
            payload += ",\"card\":\"" + std::string(card_status_name(status)) + "\"";
        publish("di", payload + "}", true);
        di_published();
    }

    // Starts a new interval: the bits gathered in changed have been told, and the next change
    // waits until min_interval_ms has passed from here.
    void di_published()
    {
        changed = 0;
        di_pending = false;
        last_di_ms = now_ms();
    }

    void publish_do()
    {
        if (sp)
            return sparkplug_data();
        // Null stands both for a card that does not answer and for outputs that the agent does not
        // know.
        publish("do",
                std::string("{\"word\":") + (answering() && outputs ? std::to_string(*outputs) : "null") +
                    "}",
                true);
    }

    void publish_da(int n)
    {
        if (sp)
            return sparkplug_data();
        const card_facts::DaRange range = card.ranges()[static_cast<std::size_t>(n)];
        const std::optional<uint16_t> code = da[static_cast<std::size_t>(n)];
        std::string payload = "{\"code\":";
        // The value is worked out from the code and the channel's jumper. Unit and range are sent
        // even when the code is null, so a reader can still label the channel.
        if (answering() && code) {
            const double value = card_facts::da_meter_value(*code, range);
            payload += std::to_string(*code) + ",\"value\":" + number_text(value, 3);
        } else {
            payload += "null,\"value\":null";
        }
        payload += ",\"unit\":\"" + std::string(card_facts::da_meter_unit(range)) + "\",\"range\":\"" +
                   card_facts::da_range_name(range) + "\"}";
        publish("da/" + std::to_string(n), payload, true);
    }

    void publish_all()
    {
        publish_card();
        publish_di();
        publish_do();
        for (int n = 0; n < card_facts::DA_CHANNELS; ++n)
            publish_da(n);
    }

    // The wall clock's ns since 1970 at a monotonic stamp (0: now).
    static int64_t wall_ns(uint64_t change_ns)
    {
        // The two clocks are read one right after the other, and the age of the stamp is taken off
        // the wall clock. With the monotonic clock at 500 s and a stamp of 499.5 s, the result is
        // half a second ago. A stamp ahead of the clock counts as age 0.
        timespec mono{};
        timespec real{};
        clock_gettime(CLOCK_MONOTONIC, &mono);
        clock_gettime(CLOCK_REALTIME, &real);
        const int64_t now_mono = int64_t{mono.tv_sec} * 1'000'000'000 + mono.tv_nsec;
        const int64_t ago =
            change_ns == 0 ? 0 : std::max<int64_t>(0, now_mono - static_cast<int64_t>(change_ns));
        return int64_t{real.tv_sec} * 1'000'000'000 + real.tv_nsec - ago;
    }

    // When the word was first seen, as UTC: the API's monotonic stamp of
    // the change, moved to the wall clock.
    static std::string change_text(uint64_t change_ns)
    {
        if (change_ns == 0)
            return utc_time();
        const int64_t at = wall_ns(change_ns);
        const time_t seconds = static_cast<time_t>(at / 1'000'000'000);
        tm parts{};
        gmtime_r(&seconds, &parts);
        char text[64];
        // Milliseconds are cut, not rounded: 1,234,567,890 ns since 1970 leave 234,567,890 ns
        // after the whole second and give 1970-01-01T00:00:01.234Z.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                      static_cast<int>(at % 1'000'000'000 / 1'000'000));
        return text;
    }

    // The wall clock's ms since 1970 at a monotonic stamp (0: now).
    static uint64_t epoch_ms(uint64_t change_ns = 0)
    {
        return static_cast<uint64_t>(wall_ns(change_ns) / 1'000'000);
    }

    // Reads the card and publishes what is new. A change of status or faults sends everything at
    // once. A change of the inputs alone is held back until min_interval_ms has passed since the
    // last di. It is called at the poll interval, when the card's descriptor wakes the loop, and
    // after commands.
    void look_at_card(int64_t now)
    {
        uint64_t change_ns = 0;
        const CardLook look = card.look(&change_ns);
        next_look_ms = now + card.poll_interval_ms();
        const bool status_changed = !looked || look.status != status || look.faults_json != faults;
        if (status_changed) {
            if (look.status == CardStatus::answering)
                log_line("card %s answers%s", card.label().c_str(),
                         look.faults_json == "[]" ? "" : (" (faults " + look.faults_json + ")").c_str());
            else if (look.status != status || !looked)
                log_line("card %s is %s: %s", card.label().c_str(), card_status_name(look.status),
                         look.why.c_str());
            // Worked out before status is overwritten below, as it needs the old one. It is true
            // only when a card that was gone answers again, not at the first look.
            const bool back =
                looked && status != CardStatus::answering && look.status == CardStatus::answering;
            status = look.status;
            why = look.why;
            faults = look.faults_json;
            if (back || !looked) {
                // Where the card stands again (a simulated card made anew
                // holds zeros): what it tells, else nothing known.
                outputs = card.output_latch();
                if (std::optional<std::array<uint16_t, card_facts::DA_CHANNELS>> codes = card.da_codes())
                    for (std::size_t n = 0; n < card_facts::DA_CHANNELS; ++n)
                        da[n] = (*codes)[n];
                else if (back)
                    da.fill(std::nullopt);
            }
            looked = true;
            if (answering()) {
                // The exclusive or marks the bits that differ, and the or gathers them over
                // several looks. Going from 0x0005 to 0x0006 marks 0x0003, and a bit that goes up
                // and back before the next message stays marked.
                changed |= static_cast<uint16_t>(inputs ^ look.inputs);
                inputs = look.inputs;
                change_time = change_text(change_ns);
                change_ms = epoch_ms(change_ns);
            }
            publish_all();
            return;
        }
        // The word is compared with the last one seen, not the last one published, so each new
        // word updates the time of the change.
        if (answering() && look.inputs != inputs) {
            changed |= static_cast<uint16_t>(inputs ^ look.inputs);
            inputs = look.inputs;
            change_time = change_text(change_ns);
            change_ms = epoch_ms(change_ns);
            di_pending = true;
        }
        // With an interval of 100 ms and the last message 30 ms old, the change waits 70 ms more.
        // Should the inputs change again meanwhile, one message carries the newest word and all
        // bits that moved. next_deadline wakes the loop for it.
        if (di_pending && now - last_di_ms >= o.min_interval_ms)
            publish_di();
    }

    // --- commands -------------------------------------------------------------

    void reply(const std::string& command, const std::string& error, const mosquitto_property* request,
               const std::string& extra = "")
    {
        // An empty error means success. extra holds further members as finished JSON, beginning
        // with a comma.
        std::string payload =
            "{\"command\":" + json_quoted(command) + ",\"ok\":" + (error.empty() ? "true" : "false");
        if (!error.empty())
            payload += ",\"error\":" + json_quoted(error);
        payload += extra + "}";
        if (!error.empty())
            log_line("command %s refused: %s", command.c_str(), error.c_str());
        char* response_topic = nullptr;
        void* correlation = nullptr;
        uint16_t correlation_size = 0;
        mosquitto_property* properties = nullptr;
        if (request != nullptr) {
            // libmosquitto allocates copies of both values, which are freed below. The correlation
            // data goes back unchanged, so that the sender can match the answer to its request.
            mosquitto_property_read_string(request, MQTT_PROP_RESPONSE_TOPIC, &response_topic, false);
            if (mosquitto_property_read_binary(request, MQTT_PROP_CORRELATION_DATA, &correlation,
                                               &correlation_size, false) != nullptr)
                mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation,
                                              correlation_size);
        }
        // A response topic with wildcards cannot be published to.
        const bool usable = response_topic != nullptr && response_topic[0] != '\0' &&
                            std::strpbrk(response_topic, "+#") == nullptr;
        // Without a usable response topic the answer goes to the reply topic under the base. It is
        // not retained, since it concerns one request only.
        const std::string where = usable ? std::string(response_topic) : topic("reply");
        publish("", payload, false, properties, &where);
        mosquitto_property_free_all(&properties);
        std::free(response_topic);
        std::free(correlation);
    }

    std::optional<uint16_t> da_code(int channel, const CommandValue& value, std::string& error)
    {
        using Kind = CommandValue::Kind;
        // The jumper decides which unit a channel takes. A raw code is accepted in every range and
        // only meets the last check.
        const card_facts::DaRange range = card.ranges()[static_cast<std::size_t>(channel)];
        double code = value.value;
        if (value.kind == Kind::volts) {
            if (range == card_facts::DA_CURRENT) {
                error = "channel " + std::to_string(channel) + " is jumpered for current: give mA";
                return std::nullopt;
            }
            const bool bipolar = range == card_facts::DA_BIPOLAR;
            const double low = bipolar ? -5.0 : 0.0;
            const double high = bipolar ? card_facts::da_meter_value(4095, range) : 5.0;
            // Written as "not inside" so that NaN, for which every comparison is false, is refused
            // too. The margin of 0.0005 lets a value through that was rounded to three decimals.
            if (!(value.value >= low - 0.0005 && value.value <= high + 0.0005)) {
                error = "volts " + number_text(value.value, 3) + " are out of range: " + number_text(low, 0) +
                        " to " + number_text(high, 3) + " (jumper " + card_facts::da_range_name(range) + ")";
                return std::nullopt;
            }
            // Bipolar has its zero in the middle: -5 V gives 0, 0 V gives 2048 and 2.5 V gives
            // 1024 + 2048 = 3072. At the edge of the margin, -5.0005 V gives about -0.2 and rounds
            // to 0, still a valid code.
            code = bipolar ? std::lround(value.value * 2048.0 / 5.0 + 2048.0)
                           : card_facts::da_code(std::clamp(value.value, 0.0, 5.0));
        } else if (value.kind == Kind::milliamps) {
            if (range != card_facts::DA_CURRENT) {
                error = "channel " + std::to_string(channel) + " is jumpered for volts (" +
                        card_facts::da_range_name(range) + "): give volts";
                return std::nullopt;
            }
            if (!(value.value >= 0 && value.value <= 20.0005)) {
                error = "mA " + number_text(value.value, 3) + " are out of range: 0-20";
                return std::nullopt;
            }
            // The margin above 20 mA is cut off first, so the code stays within 4095. 12 mA gives
            // 12 * 4095 / 20 = 2457.
            code = std::lround(std::min(value.value, 20.0) * 4095.0 / 20.0);
        }
        // The last check for all units, and the only one for a raw code. It has to come before the
        // cast, which is not defined for a number that does not fit.
        if (!(code >= 0 && code <= 4095)) {
            error = "code " + number_text(value.value, 0) + " is out of range: 0-4095";
            return std::nullopt;
        }
        return static_cast<uint16_t>(std::min(code, 4095.0));
    }

    // A command was taken: the command watchdog starts again.
    void command_came(int64_t now)
    {
        last_command_ms = now;
        if (command_watchdog_fired) {
            command_watchdog_fired = false;
            log_line("command watchdog: commands again");
        }
    }

    // Whether a write may go to the card now, checked alike for every face's
    // commands; empty when it may, with the word or the code in raw.
    std::string write_problem(CommandTarget target, int index, const CommandValue& value, uint16_t& raw)
    {
        // pxbtest is driving the same outputs now, and a write in between would disturb its
        // measurements.
        if (selftest_pid > 0)
            return "a self-test is running";
        if (!answering())
            return "card " + card.label() + " is " + card_status_name(status);
        if (target == CommandTarget::word) {
            // Checked before the cast to 16 bits, which is not defined for a number outside the
            // range.
            if (!(value.value >= 0 && value.value <= 0xFFFF))
                return "word " + number_text(value.value, 0) + " is out of range: 0-65535 (0xFFFF)";
            raw = static_cast<uint16_t>(value.value);
        } else if (target == CommandTarget::bit) {
            if (value.value != 0 && value.value != 1)
                return "bit value " + number_text(value.value, 0) + " is neither 0 nor 1";
            // The other bits as last written (0 before a first write on a
            // real card, whose outputs cannot be read).
            const uint16_t mask = static_cast<uint16_t>(1u << index);
            // With the outputs at 0x0005, setting bit 1 gives 0x0007 and clearing bit 0 gives
            // 0x0004. The result is a whole word, which carry_out writes like any other.
            raw = static_cast<uint16_t>(value.value != 0 ? (outputs.value_or(0) | mask)
                                                         : (outputs.value_or(0) & ~mask));
        } else {
            std::string error;
            const std::optional<uint16_t> code = da_code(index, value, error);
            if (!code)
                return error;
            raw = *code;
        }
        return "";
    }

    // Writes what write_problem passed; false (card.failure() says why) when
    // the card failed.
    bool carry_out(CommandTarget target, int index, uint16_t raw)
    {
        if (target == CommandTarget::da) {
            if (!card.write_da(index, raw))
                return false;
            // Remembered only after the card took it, so what is published does not run ahead of
            // the card.
            da[static_cast<std::size_t>(index)] = raw;
            publish_da(index);
        } else {
            if (!card.write_outputs(raw))
                return false;
            outputs = raw;
            publish_do();
        }
        return true;
    }

    void command(const mosquitto_message* message, const mosquitto_property* properties)
    {
        // Sparkplug's own topics are tried first. What is not NCMD or DCMD, such as cmd/selftest,
        // goes on below.
        if (sp && sparkplug_command(message))
            return;
        const std::string full = message->topic;
        // The topic must be the base, a slash and at least one more character, so that the name
        // cut out next is not empty.
        if (full.size() <= o.base.size() + 1 || full.compare(0, o.base.size() + 1, o.base + "/") != 0)
            return;
        const std::string name = full.substr(o.base.size() + 1);
        // The view points into libmosquitto's message and is only good until this callback
        // returns. The payload need not end in a zero byte, so its length is carried along.
        const std::string_view payload(static_cast<const char*>(message->payload),
                                       static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        const int64_t now = now_ms();
        // A retained command would be carried out again at every connect.
        if (message->retain) {
            reply(name, "a retained command is not carried out (publish commands without retain)",
                  properties);
            return;
        }
        // Comes before the self-test as well, since that also drives the outputs.
        if (o.read_only) {
            reply(name, "the agent is read-only (--read-only): nothing written", properties);
            return;
        }
        // The command watchdog starts again here, before the command is examined: it watches
        // whether commands come, not whether they succeed.
        command_came(now);
        std::optional<CommandTarget> target;
        int index = -1;
        if (name == "set/do") {
            target = CommandTarget::word;
        } else if (name.starts_with("set/do/")) {
            // The prefix has 7 characters, so "set/do/3" leaves "3". A level that is no valid
            // number leaves target empty, and the command is answered as unknown.
            if (std::optional<int> bit = level_number(std::string_view(name).substr(7), 15)) {
                target = CommandTarget::bit;
                index = *bit;
            }
        } else if (name.starts_with("set/da/")) {
            if (std::optional<int> channel = level_number(std::string_view(name).substr(7), 5)) {
                target = CommandTarget::da;
                index = *channel;
            }
        } else if (name == "cmd/selftest") {
            // A self-test that starts is answered much later, from selftest_readable. Only a
            // failure to start is answered at once.
            start_selftest(name, payload, properties);
            return;
        }
        if (!target) {
            reply(name, "unknown command (set/do, set/do/0-15, set/da/0-5, cmd/selftest)", properties);
            return;
        }
        const std::variant<CommandValue, std::string> parsed = mqtt_agent::parse_command(*target, payload);
        if (const std::string* error = std::get_if<std::string>(&parsed)) {
            reply(name, *error + ": nothing written", properties);
            return;
        }
        const CommandValue value = std::get<CommandValue>(parsed);
        uint16_t raw = 0;
        // Fills raw when it finds no problem. Up to here nothing has touched the card, so the
        // answer can say that nothing was written.
        if (const std::string problem = write_problem(*target, index, value, raw); !problem.empty()) {
            reply(name, problem + ": nothing written", properties);
            return;
        }
        if (!carry_out(*target, index, raw)) {
            reply(name, "card " + card.label() + " failed: " + card.failure(), properties);
            // Looks at once rather than at the next interval, so a card that has stopped answering
            // is reported without delay.
            look_at_card(now);
            return;
        }
        reply(name, "", properties,
              (*target == CommandTarget::da ? ",\"code\":" : ",\"word\":") + std::to_string(raw));
        // A loopback shows the new outputs on the inputs at once.
        look_at_card(now);
    }

    // --- Sparkplug B (--sparkplug) -------------------------------------------

    // A new session's will: NDEATH with the bdSeq its births will carry.
    void sparkplug_will()
    {
        // Called for each attempt, before connecting, as the will is part of the CONNECT packet.
        // The births after the connection belong to the same session as this death message.
        const std::string death = sp->new_session(epoch_ms());
        const std::string where = sp->node_topic("NDEATH");
        mosquitto_will_set_v5(mosq, where.c_str(), static_cast<int>(death.size()), death.data(), 1, false,
                              nullptr);
    }

    // Births and data go out QoS 0, not retained: the edge node's session
    // and its seq order them, and a host asks for a rebirth when it missed
    // some.
    void sparkplug_publish(const std::string& where, const std::string& payload, int qos = 0)
    {
        if (!connected)
            return;
        const int rc = mosquitto_publish_v5(mosq, nullptr, where.c_str(), static_cast<int>(payload.size()),
                                            payload.data(), qos, false, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            log_line("cannot publish %s: %s", where.c_str(), mosquitto_strerror(rc));
    }

    sparkplug::DeviceState device_state() const
    {
        // While the card does not answer, the values stay unset, so that old readings are not
        // passed on as current ones.
        sparkplug::DeviceState state;
        state.state = card_status_name(status);
        state.faults = faults;
        state.ranges = card.ranges();
        if (answering()) {
            state.inputs = inputs;
            state.inputs_ms = change_ms;
            state.outputs = outputs;
            state.da = da;
        }
        return state;
    }

    void sparkplug_births()
    {
        // The node's birth has to go out before the device's, because a host knows a device only
        // through its node.
        const uint64_t now = epoch_ms();
        sparkplug_publish(sp->node_topic("NBIRTH"), sp->node_birth(now));
        sparkplug_publish(sp->device_topic("DBIRTH"), sp->device_birth(device_state(), now));
    }

    // What changed of the card since it was said last, as DDATA (a DBIRTH
    // when its metrics are others now).
    void sparkplug_data()
    {
        // Nothing is built without a connection. The births at the next one carry the whole state.
        if (!connected)
            return;
        const sparkplug::DeviceState state = device_state();
        const uint64_t now = epoch_ms();
        if (sp->needs_device_birth(state)) {
            sparkplug_publish(sp->device_topic("DBIRTH"), sp->device_birth(state, now));
            return;
        }
        if (std::optional<std::string> data = sp->device_data(state, now))
            sparkplug_publish(sp->device_topic("DDATA"), *data);
    }

    void sparkplug_connected()
    {
        log_line("connected to %s as %s; Sparkplug B edge node %s (bdSeq %llu), results under %s/",
                 broker_text.c_str(), o.client_id.c_str(), sp->node_topic("NBIRTH").c_str(),
                 static_cast<unsigned long long>(sp->bd_seq()), o.base.c_str());
        // These strings must live until the subscribe call returns, as the array only points into
        // them. The set topics are left out, since DCMD takes their place, while cmd/ stays for
        // the self-test.
        const std::string ncmd = sp->node_topic("NCMD");
        const std::string dcmd = sp->device_topic("DCMD");
        const std::string cmd = topic("cmd/#");
        char* subscriptions[] = {const_cast<char*>(ncmd.c_str()), const_cast<char*>(dcmd.c_str()),
                                 const_cast<char*>(cmd.c_str())};
        mosquitto_subscribe_multiple(mosq, nullptr, 3, subscriptions, 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                                     nullptr);
        sparkplug_births();
        send_spool();
    }

    // NCMD and DCMD; false for any other topic. Sparkplug has no answer to
    // a command: a refusal is a log line, and the card stays as it was.
    bool sparkplug_command(const mosquitto_message* message)
    {
        const std::string where = message->topic;
        const bool node = where == sp->node_topic("NCMD");
        if (!node && where != sp->device_topic("DCMD"))
            return false;
        const std::string_view payload(static_cast<const char*>(message->payload),
                                       static_cast<std::size_t>(std::max(message->payloadlen, 0)));
        const char* kind = node ? "NCMD" : "DCMD";
        if (message->retain) {
            log_line("%s refused: a retained command is not carried out (publish commands without retain)",
                     kind);
            return true;
        }
        // A node command is dealt with before the read-only check and without command_came: a
        // rebirth writes nothing to the card, and it does not keep the command watchdog quiet.
        if (node) {
            const std::variant<sparkplug::NodeCommand, std::string> decoded =
                sparkplug::decode_node_command(payload);
            if (const std::string* error = std::get_if<std::string>(&decoded)) {
                log_line("NCMD refused: %s", error->c_str());
                return true;
            }
            const sparkplug::NodeCommand& command = std::get<sparkplug::NodeCommand>(decoded);
            for (const std::string& ignored : command.ignored)
                log_line("NCMD: metric %s ignored (the agent takes Node Control/Rebirth)", ignored.c_str());
            if (command.rebirth) {
                log_line("NCMD: rebirth");
                sparkplug_births();
            }
            return true;
        }
        if (o.read_only) {
            log_line("DCMD refused: the agent is read-only (--read-only): nothing written");
            return true;
        }
        const int64_t now = now_ms();
        command_came(now);
        const std::variant<std::vector<sparkplug::Write>, std::string> decoded =
            sparkplug::decode_device_command(payload);
        if (const std::string* error = std::get_if<std::string>(&decoded)) {
            log_line("DCMD refused: %s: nothing written", error->c_str());
            return true;
        }
        // Every write checked before the first is made: all or nothing.
        const std::vector<sparkplug::Write>& writes = std::get<std::vector<sparkplug::Write>>(decoded);
        // Holds the checked word or code for each write, at the same index as in writes.
        std::vector<uint16_t> raws;
        for (const sparkplug::Write& w : writes) {
            uint16_t raw = 0;
            if (const std::string problem = write_problem(w.target, w.channel, w.value, raw);
                !problem.empty()) {
                log_line("DCMD refused: %s: %s: nothing written", w.metric.c_str(), problem.c_str());
                return true;
            }
            raws.push_back(raw);
        }
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (!carry_out(writes[i].target, writes[i].channel, raws[i])) {
                log_line("DCMD %s: card %s failed: %s", writes[i].metric.c_str(), card.label().c_str(),
                         card.failure().c_str());
                // A card that fails midway ends the command. The writes made before it stay, and
                // each was published by carry_out.
                break;
            }
        }
        look_at_card(now);
        return true;
    }

    // A normal stop says the device and the node are gone (the will is for
    // a death).
    void sparkplug_stop()
    {
        // The broker drops the will at a normal disconnect, so the node has to announce its end
        // itself, the device first. The node's message goes with QoS 1, as the will does.
        const uint64_t now = epoch_ms();
        sparkplug_publish(sp->device_topic("DDEATH"), sp->device_death(now));
        sparkplug_publish(sp->node_topic("NDEATH"), sp->node_death(now), 1);
    }

    // --- the self-test --------------------------------------------------------

    void start_selftest(const std::string& name, std::string_view payload,
                        const mosquitto_property* properties)
    {
        std::string serial(payload);
        // Tools that publish a line of text often leave a newline at its end, which is not part of
        // the serial number.
        while (!serial.empty() && (serial.back() == '\n' || serial.back() == ' '))
            serial.pop_back();
        if (!serial.empty() && serial.front() == '{') {
            const std::optional<std::string> member = mqtt_agent::json_string_member(serial, "serial");
            // A JSON payload without the member goes on as an empty serial, to the same check as a
            // bare one.
            serial = member.value_or("");
        }
        if (const std::string problem = mqtt_agent::name_problem(serial); !problem.empty()) {
            reply(name, "the serial number (payload: SERIAL or {\"serial\":\"SERIAL\"}) " + problem,
                  properties);
            return;
        }
        // There is one set of selftest_ members, so a second run would overwrite the first one's
        // output and the address for its answer.
        if (selftest_pid > 0) {
            reply(name, "a self-test is running already", properties);
            return;
        }
        if (!card.reachable_by_name()) {
            reply(name,
                  "pxbtest cannot reach simulated card " + card.label() +
                      ": the agent runs as another user than the one that opened it (start the agent as the "
                      "card's user)",
                  properties);
            return;
        }
        int pipe_fds[2];
        // With O_CLOEXEC pxbtest inherits only the copy made by dup2 as its standard output. The
        // pipe then ends when that copy is closed, which is how the agent notices the end of the
        // test.
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            reply(name, std::string("cannot start pxbtest: ") + std::strerror(errno), properties);
            return;
        }
        const pid_t child = fork();
        if (child < 0) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            reply(name, std::string("cannot start pxbtest: ") + std::strerror(errno), properties);
            return;
        }
        if (child == 0) {
            // The blocked signals would stay blocked across exec, and pxbtest would then not react
            // to the SIGTERM that the destructor sends.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            dup2(pipe_fds[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0)
                dup2(null, STDIN_FILENO);
            execlp(o.pxbtest.c_str(), o.pxbtest.c_str(), "--card", o.card_label.c_str(), "--existing-card",
                   "--json", static_cast<char*>(nullptr));
            std::fprintf(stderr, "pxbmqttd: cannot run %s: %s\n", o.pxbtest.c_str(), std::strerror(errno));
            // _exit leaves without running the agent's exit handlers or writing its buffered
            // output a second time from the child. The 127 reaches selftest_readable as a failed
            // test.
            _exit(127);
        }
        // The agent's own copy of the write end has to go, or the read end would not report the
        // end of the output.
        close(pipe_fds[1]);
        // selftest_readable reads until nothing is left, which would stop the whole loop on a
        // blocking descriptor.
        fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        selftest_pid = child;
        selftest_fd = pipe_fds[0];
        selftest_output.clear();
        selftest_serial = serial;
        // The request's properties are gone when this callback returns, but the answer comes after
        // the test. So the response topic and correlation data are copied into members.
        char* response_topic = nullptr;
        void* correlation = nullptr;
        uint16_t size = 0;
        selftest_reply_topic.clear();
        selftest_correlation.clear();
        if (properties != nullptr) {
            if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &response_topic, false))
                selftest_reply_topic = response_topic;
            if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation, &size,
                                               false))
                selftest_correlation.assign(static_cast<const char*>(correlation), size);
        }
        std::free(response_topic);
        std::free(correlation);
        log_line("self-test of serial %s started (%s)", serial.c_str(), o.pxbtest.c_str());
    }

    // Called whenever the pipe has something. It takes what is there and returns, and only at the
    // end of the output does it collect the exit status, spool the verdict and answer the request.
    void selftest_readable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(selftest_fd, buffer, sizeof buffer);
            if (n > 0) {
                // Reading goes on after the limit is reached, though nothing more is stored.
                // Otherwise the pipe would fill up and pxbtest would hang while writing.
                if (selftest_output.size() < MAX_SELFTEST_OUTPUT + 1)
                    selftest_output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            break;  // the end, or a failed read
        }
        close(selftest_fd);
        selftest_fd = -1;
        int wait_status = 0;
        // The output has ended, so pxbtest is exiting or gone. Waiting collects its status and
        // frees the process entry, and clearing the pid lets writes through again.
        waitpid(selftest_pid, &wait_status, 0);
        selftest_pid = -1;
        // A test ended by a signal is shown as shells do it: SIGTERM, number 15, gives 143.
        const int exit_status =
            WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
        // The saved answer address is put back into a property list, so that reply() can treat it
        // like a request that has just come in.
        mosquitto_property* request = nullptr;
        if (!selftest_reply_topic.empty())
            mosquitto_property_add_string(&request, MQTT_PROP_RESPONSE_TOPIC, selftest_reply_topic.c_str());
        if (!selftest_correlation.empty())
            mosquitto_property_add_binary(&request, MQTT_PROP_CORRELATION_DATA, selftest_correlation.data(),
                                          static_cast<uint16_t>(selftest_correlation.size()));
        std::string error;
        std::string extra;
        // Both 0 and 1 count as a finished test when the output is a JSON object. The result
        // itself is read from the report, not from the status.
        if ((exit_status == 0 || exit_status == 1) && mqtt_agent::is_json_object(selftest_output)) {
            try {
                // The verdict is stored before the answer goes out, so the id in the answer names
                // a stored file. An exception becomes the error of the answer.
                const std::string file = spool_verdict(selftest_serial, selftest_output);
                const std::string result =
                    mqtt_agent::json_string_member(selftest_output, "result").value_or("");
                extra = ",\"result\":" + json_quoted(result) + ",\"id\":" + json_quoted(file);
                log_line("self-test of serial %s: %s", selftest_serial.c_str(), result.c_str());
            } catch (const std::exception& e) {
                error = e.what();
            }
        } else {
            error = "pxbtest could not test the card (exit status " + std::to_string(exit_status) + ")";
        }
        reply("cmd/selftest", error, request, extra);
        mosquitto_property_free_all(&request);
        // pxbtest leaves the outputs and D/A channels at 0.
        outputs = card.output_latch();
        if (!outputs)
            outputs = 0;
        for (auto& code : da)
            code = 0;
        publish_do();
        for (int n = 0; n < card_facts::DA_CHANNELS; ++n)
            publish_da(n);
    }

    // --- the result spool -----------------------------------------------------

    std::string spool_verdict(const std::string& serial, const std::string& report)
    {
        return spool_add_verdict(spool, serial, report);
    }

    void spool_changed()
    {
        // The kernel writes whole inotify_event records here, which need their alignment. Their
        // contents are not looked at: the folder is read anew, so it does not matter how many
        // events came or which.
        alignas(inotify_event) char buffer[4096];
        while (read(spool_fd, buffer, sizeof buffer) > 0) {
        }
        spool_dirty = true;
        send_spool();
    }

    // Sends waiting verdicts up to the limit in flight. It is called after connecting, when the
    // folder changes and after each acknowledgement, which makes room for the next one.
    void send_spool()
    {
        if (!connected)
            return;
        if (spool_dirty) {
            spool_queue.clear();
            // Files in flight are still in the folder, as they are removed only when acknowledged.
            // They are left out here, or they would be sent twice.
            std::set<std::string> flying;
            for (const auto& entry : in_flight)
                flying.insert(entry.second);
            for (std::string& name : spool.waiting())
                if (!flying.count(name))
                    spool_queue.push_back(std::move(name));
            spool_dirty = false;
        }
        while (in_flight.size() < SPOOL_IN_FLIGHT && !spool_queue.empty()) {
            const std::string name = spool_queue.front();
            spool_queue.pop_front();
            const std::optional<std::string> serial = Spool::serial_of(name);
            const std::optional<std::string> payload = spool.read(name);
            if (!serial || !payload || payload->size() > Spool::MAX_RESULT) {
                // A file that cannot be read is only skipped. One that was read but has no serial
                // in its name, or is too large, is renamed, so that it stays for someone to look
                // at.
                if (payload) {
                    log_line("spool: %s is no verdict of this agent; left in %s as bad-%s", name.c_str(),
                             spool.folder().c_str(), name.c_str());
                    rename((spool.folder() + "/" + name).c_str(), (spool.folder() + "/bad-" + name).c_str());
                }
                continue;
            }
            const int mid = publish("result/" + *serial, *payload, true);
            if (mid < 0) {
                // The name has already left the queue, so the folder is marked for a new reading
                // to find it again.
                spool_dirty = true;
                return;
            }
            in_flight[mid] = name;
        }
    }

    void acknowledged(int mid)
    {
        // Every message sent with QoS 1 ends up here, states and answers too. Only ids noted by
        // send_spool belong to a verdict.
        const auto found = in_flight.find(mid);
        if (found == in_flight.end())
            return;
        // The file goes only now that the broker has the verdict. If the connection breaks
        // earlier, it stays and is sent again, so a verdict may arrive twice but is not lost on
        // the way.
        spool.remove(found->second);
        in_flight.erase(found);
        send_spool();
    }

    // --- safety ---------------------------------------------------------------

    bool zero_outputs()
    {
        // Writes the outputs first and then the channels, and stops at the first failure. The
        // remembered values follow only what the card took. Publishing is left to the callers,
        // since one of them acts without a broker.
        if (!answering())
            return false;
        bool ok = card.write_outputs(0);
        if (ok)
            outputs = 0;
        for (int n = 0; n < card_facts::DA_CHANNELS && ok; ++n) {
            ok = card.write_da(n, 0);
            if (ok)
                da[static_cast<std::size_t>(n)] = 0;
        }
        return ok;
    }

    void check_watchdogs(int64_t now)
    {
        // Nothing is published here, as there is no connection. publish_all shows the zeros at the
        // next one.
        if (o.watchdog_ms > 0 && !connected && !watchdog_fired && now - down_since_ms >= o.watchdog_ms) {
            watchdog_fired = true;
            if (zero_outputs())
                log_line("watchdog: no broker for %d ms: outputs and D/A channels set to 0", o.watchdog_ms);
            else
                log_line("watchdog: no broker for %d ms: card %s did not take the zeros (%s)", o.watchdog_ms,
                         card.label().c_str(),
                         answering() ? card.failure().c_str() : card_status_name(status));
        }
        // This one counts whether or not the broker is connected, and command_came makes it ready
        // again.
        if (o.command_watchdog_ms > 0 && !command_watchdog_fired &&
            now - last_command_ms >= o.command_watchdog_ms) {
            command_watchdog_fired = true;
            if (zero_outputs()) {
                log_line("command watchdog: no command for %d ms: outputs and D/A channels set to 0",
                         o.command_watchdog_ms);
                publish_do();
                for (int n = 0; n < card_facts::DA_CHANNELS; ++n)
                    publish_da(n);
            } else {
                log_line("command watchdog: no command for %d ms: card %s did not take the zeros",
                         o.command_watchdog_ms, card.label().c_str());
            }
        }
    }

    // Gives the time of the next piece of work. Each condition has to match the one under which
    // run() or check_watchdogs does that work: a deadline that has passed and is not dealt with
    // would keep poll() from waiting.
    int64_t next_deadline(int64_t now) const
    {
        int64_t next = next_look_ms;
        auto consider = [&](int64_t when) { next = std::min(next, when); };
        if (mosq == nullptr)
            consider(next_attempt_ms);
        else
            consider(now + MISC_EVERY_MS);
        if (di_pending)
            consider(last_di_ms + o.min_interval_ms);
        if (o.refresh_s > 0 && connected)
            consider(next_refresh_ms);
        if (o.watchdog_ms > 0 && !connected && !watchdog_fired)
            consider(down_since_ms + o.watchdog_ms);
        if (o.command_watchdog_ms > 0 && !command_watchdog_fired)
            consider(last_command_ms + o.command_watchdog_ms);
        return next;
    }

    bool take_signals()
    {
        signalfd_siginfo info{};
        while (read(signal_fd, &info, sizeof info) == sizeof info) {
            if (info.ssi_signo == SIGHUP) {
                log_line("SIGHUP: nothing is re-read (restart the agent to change its options)");
            } else {
                log_line("%s received", info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT");
                stopping = true;
            }
        }
        return stopping;
    }

    void stop()
    {
        // The zeros are written before the connection is looked at, since the card can be made
        // safe without a broker.
        if (o.safe_stop) {
            if (zero_outputs())
                log_line("--safe-stop: outputs and D/A channels set to 0");
            else
                log_line("--safe-stop: card %s did not take the zeros", card.label().c_str());
        }
        if (!connected) {
            log_line("stopped (not connected)");
            return;
        }
        // The last word said before leaving: the will is only for a death.
        if (o.safe_stop) {
            publish_do();
            for (int n = 0; n < card_facts::DA_CHANNELS; ++n)
                publish_da(n);
        }
        if (sp)
            sparkplug_stop();
        else
            publish("online", "false", true);
        mosquitto_disconnect_v5(mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        // Let the queued packets go (a second at most).
        const int64_t until = now_ms() + 1000;
        // mosquitto_disconnect_v5 may only have queued its packet, and the main loop no longer
        // runs. This writes what is left, and ends early when the socket closes or a write fails.
        // Acknowledgements are not waited for.
        while (mosquitto_socket(mosq) >= 0 && mosquitto_want_write(mosq) && now_ms() < until) {
            pollfd out{mosquitto_socket(mosq), POLLOUT, 0};
            poll(&out, 1, 100);
            if (mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        log_line("disconnected from %s: stopping", broker_text.c_str());
    }

    int run()
    {
        log_line("agent for card %s on %s as %s%s%s", card.label().c_str(), broker_text.c_str(),
                 o.base.c_str(), o.read_only ? " (read only)" : "", o.safe_stop ? " (safe stop)" : "");
        // The first look comes before the first connection, so the state published then is a real
        // one.
        look_at_card(now_ms());
        std::vector<pollfd> polled;
        while (!stopping) {
            int64_t now = now_ms();
            if (mosq == nullptr && now >= next_attempt_ms)
                attempt();
            // The attempt may have taken a while, so the time is read again before the deadlines
            // are worked out.
            now = now_ms();
            const int64_t deadline = next_deadline(now);
            int timeout = deadline <= now ? 0 : static_cast<int>(std::min<int64_t>(deadline - now, 60'000));
            // The count of lines held back goes out when their second is over.
            if (const int log_due = log_flush(); log_due >= 0)
                timeout = std::min(timeout, log_due);
            polled.clear();
            // The slots are fixed: 0 the signals, 1 the spool, 2 the broker, 3 the card, 4 the
            // self-test. Descriptors that are not there are -1, which poll() skips, so the indexes
            // hold.
            polled.push_back({signal_fd, POLLIN, 0});
            polled.push_back({spool_fd, POLLIN, 0});
            const int socket = mosq ? mosquitto_socket(mosq) : -1;
            // POLLOUT is asked for only while packets wait: a socket can nearly always be written
            // to, and the loop would not rest.
            polled.push_back(
                {socket, static_cast<short>(POLLIN | (mosq && mosquitto_want_write(mosq) ? POLLOUT : 0)), 0});
            polled.push_back({card.change_fd(), POLLIN, 0});
            polled.push_back({selftest_fd, POLLIN, 0});
            if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
                throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
            now = now_ms();
            if (polled[0].revents != 0 && take_signals())
                break;
            // Reading, writing and housekeeping run in turn, each only while the one before
            // succeeded. A callback may set connection_over in any of them, with a reason of its
            // own that is then kept.
            if (mosq != nullptr) {
                int rc = MOSQ_ERR_SUCCESS;
                if (polled[2].revents & (POLLIN | POLLERR | POLLHUP))
                    rc = mosquitto_loop_read(mosq, 16);
                if (rc == MOSQ_ERR_SUCCESS && mosq && (polled[2].revents & POLLOUT))
                    rc = mosquitto_loop_write(mosq, 16);
                if (rc == MOSQ_ERR_SUCCESS && !connection_over)
                    rc = mosquitto_loop_misc(mosq);
                if (rc != MOSQ_ERR_SUCCESS && !connection_over) {
                    connection_over = true;
                    over_reason = with_library_error(mosquitto_text(rc));
                }
                // Only here, with no libmosquitto call under way, may the client be destroyed.
                if (connection_over || mosquitto_socket(mosq) < 0)
                    connection_lost();
            }
            if (polled[3].revents != 0 || now >= next_look_ms ||
                (di_pending && now - last_di_ms >= o.min_interval_ms))
                look_at_card(now);
            if (polled[1].revents != 0)
                spool_changed();
            // selftest_fd is tested as well as the event. A test started by a command in this
            // round has no entry in polled yet and is read in the next one.
            if (selftest_fd >= 0 && polled[4].revents != 0)
                selftest_readable();
            if (connected && o.refresh_s > 0 && now >= next_refresh_ms) {
                if (next_refresh_ms != 0)
                    publish_all();
                next_refresh_ms = now + int64_t{o.refresh_s} * 1000;
            }
            // Comes last, so a connection or command that arrived in this round counts before a
            // watchdog can trip.
            check_watchdogs(now);
        }
        stop();
        log_flush(true);
        return 0;
    }
};

Agent::Agent(const AgentOptions& options, CardSide& card, const Spool& spool)
{
    mosquitto_lib_init();
    try {
        // When this throws, ~Agent does not run, so the library is cleaned up here before the
        // exception goes on.
        impl_ = new Impl(options, card, spool);
    } catch (...) {
        mosquitto_lib_cleanup();
        throw;
    }
}

Agent::~Agent()
{
    // The client inside has to be destroyed while libmosquitto is still initialized, so the
    // cleanup follows.
    delete impl_;
    mosquitto_lib_cleanup();
}

int Agent::run()
{
    return impl_->run();
}
