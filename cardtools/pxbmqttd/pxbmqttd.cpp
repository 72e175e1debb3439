// SPDX-License-Identifier: MIT
// pxbmqttd: a PXB-7342 card as an agent on an MQTT broker, for a fleet of
// cards watched and driven from one place; and publish-result, which hands a
// test station's verdict to the agent through its spool.

#include "agent.h"
#include "card_selection.h"
#include "card_side.h"
#include "options.h"
#include "payload.h"
#include "service_start.h"
#include "service_user.h"
#include "spool.h"
#include "tool_main.h"
#include "value_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a command line either into a long-running MQTT agent for one card or, when the first
// argument is publish-result, into one verdict added to a spool. main hands run to tool_main; run
// reads the options, checks how they fit together, derives the topic names, the client id and the
// spool folder, then opens the card, changes user and stays in Agent::run. publish_result derives
// its default folder by the same helpers, which is how both sides meet in one spool. Wrong
// arguments leave as UsageError, failures of files as std::runtime_error. The last steps of run
// depend on their order.
const char USAGE[] =
    R"(usage: pxbmqttd [--card CARD] [--broker URL] [--station NAME] [--name NAME] [--prefix PREFIX]
                [--ca-file FILE] [--cert-file FILE --key-file FILE] [--password-file FILE]
                [--insecure-plaintext] [--min-interval MS] [--refresh S] [--watchdog MS]
                [--command-watchdog MS] [--read-only] [--safe-stop] [--jumpers LIST]
                [--spool DIR] [--spool-max N] [--pxbtest PATH] [--user NAME]
                [--sparkplug GROUP]
       pxbmqttd publish-result [--card CARD] [--name NAME] [--spool DIR] [--spool-max N]
                [--serial SERIAL] < VERDICT.json
       pxbmqttd --help | --version
)";

// The ranges and defaults told here are written a second time in the bounded_number calls and the
// option branches below, and nothing ties the two together. Whoever changes a limit, such as the
// 60000 of --min-interval, has to change both places.
const char DETAILS[] = R"(
An agent for one PXB-7342 card on an MQTT broker. Under
PREFIX/STATION/NAME/ it keeps, retained (QoS 1):
  online      true; the broker's will sets false when the agent dies
  card        {"state":"answering"|"absent"|"lost","card":..,"faults":[..]}
  di          {"word":N,"changed":BITS,"time":".."}, on every change
  do          {"word":N}; null where nothing is known
  da/0-5      {"code":N,"value":V,"unit":"V"|"mA","range":"uni"|"bi"|"current"}
  result/SN   the verdicts of pxbtest, per serial number
and carries out (each checked first; a refused one changes nothing):
  set/do      the output word: 1234, 0x4D2, {"word":1234}
  set/do/0-15 one output bit: 1, 0, true, false, {"value":1}
  set/da/0-5  a D/A channel: a code 0-4095, 2.5V, 12mA, {"code":N},
              {"volts":V}, {"mA":I} (volts and mA by the channel's jumper)
  cmd/selftest  runs pxbtest on the card: payload SERIAL or {"serial":".."}
Every command is answered {"command":..,"ok":..,"error":..} on the
request's response topic (MQTT 5, with its correlation data), else on reply.

  --card CARD         sim, sim:NAME, hw, hw:ADDR, dev or dev:N; default: PXB7342_CARD
  --broker URL        mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS);
                      default mqtt://127.0.0.1:1883 (mqtts: port 8883)
  --station NAME      default: the host name; --name: the card's topic level
                      (default: sim:NAME's NAME, hw-0x2C0, dev-0); --prefix:
                      the first levels (default pxb7342). Names: 1-64 of
                      A-Z a-z 0-9 . _ -
  --ca-file FILE      the CA that signed the broker's certificate (mqtts;
                      default: the system's CAs); --cert-file, --key-file:
                      a client certificate
  --password-file FILE  the user name (first line) and password (second
                      line), in a file only the agent's user may read; sent
                      only over TLS unless --insecure-plaintext
  --min-interval MS   input changes closer than MS (0-60000, default 0)
                      go out together, their changed bits joined
  --refresh S         every topic republished every S s (0-86400, default
                      60; 0: never)
  --watchdog MS       outputs and D/A channels to 0 once the broker has been
                      away for MS ms (1-3600000; default off)
  --command-watchdog MS  outputs and D/A channels to 0 once no command came
                      for MS ms (1-3600000; default off)
  --read-only         every command refused
  --safe-stop         outputs and D/A channels to 0 when the agent stops
                      (without it the card is left as it is)
  --jumpers LIST      a real card's D/A jumpers, e.g. 0=bi,3=current
                      (default uni; a simulated card tells its own)
  --spool DIR         the result spool (default /var/lib/pxbmqttd/NAME);
                      --spool-max N: verdicts it may hold, 1-1000000
                      (default 10000), each at most 64 KiB
  --pxbtest PATH      the pxbtest cmd/selftest runs (default: on PATH)
  --user NAME         started by root: the user to run as once the card is
                      open (default pxb7342, else nobody); the agent never
                      keeps root
  --sparkplug GROUP   Sparkplug B instead of the state topics, online and
                      set/: the station is the edge node, the card (NAME) its
                      device, under spBv1.0/GROUP/ (NBIRTH, NDEATH as the
                      will, DBIRTH, DDATA on change; NCMD Node
                      Control/Rebirth, DCMD Outputs/Word, DA/N/Code,
                      DA/N/Volts, DA/N/mA, each checked as set/ is);
                      result/ and cmd/selftest stay as they are

publish-result reads pxbtest's --json verdict on standard input and puts it
in the spool, whence the agent sends it on result/SERIAL, in order, once the
broker has it. SERIAL: --serial, else the verdict's "serial". Exit status 0
when spooled, 1 when refused (no JSON object, spool full), 2 a bad command
line.

Log lines go to standard error. SIGTERM and SIGINT stop the agent (exit
status 0); SIGHUP re-reads nothing. Exit status 2: a bad command line, a
card that cannot be used, a password file that is not private.
)";

// The last field tells whether the option takes a value: it is false just for the plain switches.
// Each name here needs its own branch in run, because a name without one ends in the "unknown
// argument" error there.
constexpr OptionSpec AGENT_OPTIONS[] = {
    {"card", 0, true},          {"broker", 0, true},
    {"station", 0, true},       {"name", 0, true},
    {"prefix", 0, true},        {"ca-file", 0, true},
    {"cert-file", 0, true},     {"key-file", 0, true},
    {"password-file", 0, true}, {"insecure-plaintext", 0, false},
    {"min-interval", 0, true},  {"refresh", 0, true},
    {"watchdog", 0, true},      {"command-watchdog", 0, true},
    {"read-only", 0, false},    {"safe-stop", 0, false},
    {"jumpers", 0, true},       {"spool", 0, true},
    {"spool-max", 0, true},     {"pxbtest", 0, true},
    {"user", 0, true},          {"sparkplug", 0, true},
};

// A separate table, so that an option meant for the agent alone, such as --broker, is not among
// those publish-result knows. The same names mean the same thing in both tables.
constexpr OptionSpec PUBLISH_OPTIONS[] = {
    {"card", 0, true}, {"name", 0, true}, {"spool", 0, true}, {"spool-max", 0, true}, {"serial", 0, true},
};

// option is put in front of the message as it stands, so callers pass either an option's spelling
// or a phrase for a name that was derived and not typed, as run does for the host name.
void check_name(const std::string& option, const std::string& name)
{
    if (const std::string problem = mqtt_agent::name_problem(name); !problem.empty())
        throw UsageError{option + " " + quoted_value(name) + " " + problem};
}

// The card's topic level: sim:NAME's NAME, hw:0x2C0 as hw-0x2C0, dev:0 as dev-0.
std::string default_card_name(const ChosenCard& card)
{
    // A simulated card may have a name of its own, which is taken unchanged; it has not been held
    // against the rules for topic levels at this point, so run passes the result through
    // check_name.
    if (const std::optional<std::string> simulated = simulated_card_name(card.selection))
        return *simulated;
    std::string name = card.label;
    // A colon is not allowed in a topic level, and the labels of real cards contain one.
    for (char& c : name)
        c = c == ':' ? '-' : c;
    return name;
}

void parse_broker(const std::string& url, AgentOptions& options)
{
    std::string rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
        options.tls = false;
        options.port = 1883;
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        options.tls = true;
        options.port = 8883;
    } else {
        throw UsageError{"--broker " + quoted_value(url) +
                         " is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"};
    }
    // One closing slash, as URLs are often written, is dropped. A longer path stays in the text
    // and is refused further down.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string host = rest;
    std::string port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. For
    // "[::1]:1884" the bracket closes at index 4, the host is the 3 characters "::1", index 5 must
    // be the colon, and the port is the text from index 6, "1884".
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw UsageError{"--broker " + quoted_value(url) + " has no ']' after its IPv6 address"};
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                throw UsageError{"--broker " + quoted_value(url) + " has more after its address than :PORT"};
            port = rest.substr(close + 2);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    // The characters refused here are those that would bring a path, a user name, a query or a
    // fragment into the host. Credentials come from --password-file and not from the URL.
    if (host.empty() || host.find_first_of("/@?# ") != std::string::npos)
        throw UsageError{"--broker " + quoted_value(url) + " names no host"};
    options.host = host;
    // A URL that ends in a bare colon goes to bounded_number with an empty port, so that it does
    // not quietly pass as one without a port.
    if (!port.empty() || rest.ends_with(":"))
        options.port = static_cast<int>(bounded_number("--broker port", port, 1, 65535));
}

// Channels that the list leaves out keep the value-initialized range, and a channel named twice
// keeps its last one. "0=bi,3=current" is read as "0=bi", then start moves to 5 and the rest is
// "3=current".
CardSide::Ranges parse_jumpers(const std::string& text)
{
    CardSide::Ranges ranges{};
    std::size_t start = 0;
    // The comparison is <= so that an empty list and a comma at the end both produce one empty
    // item, which the check below refuses.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t equals = item.find('=');
        card_facts::DaRange range{};
        // Requiring the equals sign at index 1 comes first for a reason: it proves the item has at
        // least two characters, so item[0] exists and size() - 2 cannot wrap around. It also
        // limits the channel to a single digit.
        if (equals != 1 || item[0] < '0' || item[0] > '5' ||
            !card_facts::parse_da_range(item.data() + 2, item.size() - 2, &range))
            throw UsageError{
                "--jumpers " + quoted_value(text) +
                " is not a list of CHANNEL=RANGE (0-5 = uni, bi or current), e.g. 0=bi,3=current"};
        ranges[static_cast<std::size_t>(item[0] - '0')] = range;
        start = comma + 1;
    }
    return ranges;
}

std::string host_name()
{
    // The buffer starts zeroed and gethostname is given one byte less than its size, so the text
    // ends in a zero byte even if a long name was cut short.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "station";
    // The short name: a dot would do, but the domain is not the station.
    std::string text = name;
    // "bench7.lab.example" becomes "bench7"; without a dot, find gives npos and the whole name is
    // kept.
    return text.substr(0, text.find('.'));
}

// The user name and password, from a file that only its owner, the agent's
// user, may read.
void read_password_file(const std::string& path, AgentOptions& options)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error("cannot open the password file " + path + ": " + std::strerror(errno));
    struct stat info {};
    std::string text;
    // The checks go through the open descriptor and not the path, so they describe the very file
    // that is read afterwards, even if the path is given to another file meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw std::runtime_error("the password file " + path + " is not a plain file");
    }
    // Any permission bit for group or others is refused, and the owner must be the effective user.
    // That is why run calls this after it has changed user: as root, a file owned by the agent's
    // user would fail here.
    if ((info.st_mode & 077) != 0 || info.st_uid != geteuid()) {
        close(fd);
        throw std::runtime_error(
            "the password file " + path +
            " may be read by others: it must belong to the agent's user and have mode 0600 "
            "or 0400 (chmod 600 " +
            path + ")");
    }
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Reading stops as soon as the text passes 4096 bytes, which bounds the memory used; the
        // check after the loop then turns the oversized file down instead of using its beginning.
        if (text.size() > 4096)
            break;
    }
    close(fd);
    const std::size_t first_end = text.find('\n');
    if (text.size() > 4096 || first_end == std::string::npos || first_end == 0)
        throw std::runtime_error(
            "the password file " + path +
            " does not hold a user name on its first line and the password on its second");
    options.user = text.substr(0, first_end);
    std::string password = text.substr(first_end + 1);
    // Lines after the second are ignored. A carriage return at the end of either line is removed
    // as well, so a file with CRLF line ends gives the same credentials as one with LF.
    if (const std::size_t end = password.find('\n'); end != std::string::npos)
        password.resize(end);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (!options.user.empty() && options.user.back() == '\r')
        options.user.pop_back();
    options.password = password;
}

// Agent and publish-result both come here for their default, so they agree on the folder as long
// as both are given the same --card or --name.
std::string default_spool(const std::string& card_name)
{
    return "/var/lib/pxbmqttd/" + card_name;
}

// Runs without a broker and without opening the card: it checks everything first and touches the
// spool last. Refusals of the verdict itself return 1 with a line on standard error, while bad
// options are thrown as UsageError. The arguments start at argv[2], after the subcommand.
int publish_result(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    OptionReader reader(args, PUBLISH_OPTIONS);
    std::optional<std::string> card_option, name, folder, serial;
    std::size_t limit = Spool::DEFAULT_LIMIT;
    while (std::optional<ReadOption> read = reader.next()) {
        const std::string_view option = read->name();
        if (option == "card")
            card_option = read->value;
        else if (option == "name")
            name = read->value;
        else if (option == "spool")
            folder = read->value;
        else if (option == "spool-max")
            limit = static_cast<std::size_t>(bounded_number("--spool-max", read->value, 1, 1'000'000));
        else if (option == "serial")
            serial = read->value;
        else
            throw UsageError{"unknown argument " + quoted_value(read->value)};
    }
    if (name)
        check_name("--name", *name);
    if (serial)
        check_name("--serial", *serial);
    // The card matters only for finding the default folder, so with --spool given its selection is
    // not looked at. Without it, the selection is worked out even when --name already decides the
    // folder.
    if (!folder) {
        const ChosenCard chosen = card_named_on_command_line(card_option);
        folder = default_spool(name ? *name : default_card_name(chosen));
    }
    std::string verdict;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0)
            break;
        verdict.append(buffer, static_cast<std::size_t>(n));
        // Tested after each piece read, so an endless input is given up at most one buffer beyond
        // the limit.
        if (verdict.size() > Spool::MAX_RESULT) {
            std::fprintf(stderr,
                         "pxbmqttd: the verdict on standard input is larger than 64 KiB: not spooled\n");
            return 1;
        }
    }
    if (verdict.find_first_not_of(" \t\r\n") == std::string::npos) {
        std::fprintf(stderr,
                     "pxbmqttd: no verdict on standard input (did pxbtest --json run?): nothing spooled\n");
        return 1;
    }
    // json_problem supplies the reason when the text is malformed. For well-formed JSON of another
    // kind, such as [1,2], it returns an empty text and the message goes out without a reason.
    if (!mqtt_agent::is_json_object(verdict)) {
        const std::string why = mqtt_agent::json_problem(verdict);
        std::fprintf(stderr, "pxbmqttd: standard input is not a JSON object%s%s: nothing spooled\n",
                     why.empty() ? "" : ": ", why.c_str());
        return 1;
    }
    if (!serial) {
        serial = mqtt_agent::json_string_member(verdict, "serial");
        if (!serial) {
            std::fprintf(
                stderr, "pxbmqttd: no serial number: give --serial SERIAL (the verdict has no \"serial\")\n");
            return 1;
        }
        // A serial from the verdict becomes a topic level just like one from --serial, so it meets
        // the same rule. Here a bad one is a fault of the input, exit status 1, and not of the
        // command line.
        if (const std::string problem = mqtt_agent::name_problem(*serial); !problem.empty()) {
            std::fprintf(stderr, "pxbmqttd: the verdict's serial %s %s: nothing spooled\n",
                         quoted_value(*serial).c_str(), problem.c_str());
            return 1;
        }
    }
    const Spool spool(*folder, limit);
    // Caught here so that a folder or spool failure ends in the status 1 that a calling script
    // expects for a verdict that was not spooled.
    try {
        spool.make_folder();
        spool_add_verdict(spool, *serial, verdict);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "pxbmqttd: %s: nothing spooled\n", e.what());
        return 1;
    }
    return 0;
}

// Options are only collected in the loop and judged together after it, so their order on the
// command line does not matter. No card, file or folder is touched until all those checks have
// passed.
int run(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "publish-result") == 0)
        return publish_result(argc, argv);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    OptionReader reader(args, AGENT_OPTIONS);
    AgentOptions options;
    std::optional<std::string> card_option, station, name, password_file, folder, user_option;
    std::string prefix = "pxb7342";
    CardSide::Ranges jumpers{};
    std::size_t limit = Spool::DEFAULT_LIMIT;
    bool insecure = false;
    while (std::optional<ReadOption> read = reader.next()) {
        const std::string_view option = read->name();
        const std::string& value = read->value;
        const std::string spelled = "--" + std::string(option);
        if (option == "card") {
            card_option = value;
        } else if (option == "broker") {
            parse_broker(value, options);
        } else if (option == "station") {
            check_name(spelled, value);
            station = value;
        } else if (option == "name") {
            check_name(spelled, value);
            name = value;
        } else if (option == "prefix") {
            if (const std::string problem = mqtt_agent::prefix_problem(value); !problem.empty())
                throw UsageError{"--prefix " + quoted_value(value) + " " + problem};
            prefix = value;
        } else if (option == "ca-file") {
            options.ca_file = value;
        } else if (option == "cert-file") {
            options.cert_file = value;
        } else if (option == "key-file") {
            options.key_file = value;
        } else if (option == "password-file") {
            password_file = value;
        } else if (option == "insecure-plaintext") {
            insecure = true;
        } else if (option == "min-interval") {
            options.min_interval_ms = static_cast<int>(bounded_number(spelled, value, 0, 60'000));
        } else if (option == "refresh") {
            options.refresh_s = static_cast<int>(bounded_number(spelled, value, 0, 86'400));
        } else if (option == "watchdog") {
            options.watchdog_ms = static_cast<int>(bounded_number(spelled, value, 1, 3'600'000));
        } else if (option == "command-watchdog") {
            options.command_watchdog_ms = static_cast<int>(bounded_number(spelled, value, 1, 3'600'000));
        } else if (option == "read-only") {
            options.read_only = true;
        } else if (option == "safe-stop") {
            options.safe_stop = true;
        } else if (option == "jumpers") {
            jumpers = parse_jumpers(value);
        } else if (option == "spool") {
            folder = value;
        } else if (option == "spool-max") {
            limit = static_cast<std::size_t>(bounded_number(spelled, value, 1, 1'000'000));
        } else if (option == "pxbtest") {
            options.pxbtest = value;
        } else if (option == "user") {
            user_option = value;
        } else if (option == "sparkplug") {
            check_name(spelled, value);
            options.sparkplug_group = value;
        } else {
            throw UsageError{"unknown argument " + quoted_value(value)};
        }
    }
    // An empty value counts as not given, so the pair is refused when just one of the two names a
    // file.
    if (options.cert_file.empty() != options.key_file.empty())
        throw UsageError{"--cert-file and --key-file go together"};
    if (!options.tls && (!options.ca_file.empty() || !options.cert_file.empty()))
        throw UsageError{"--ca-file and --cert-file need an mqtts:// --broker"};
    if (password_file && !options.tls && !insecure)
        throw UsageError{"a password goes to the broker over TLS only (an mqtts:// --broker); "
                         "--insecure-plaintext sends it in the clear"};
    const ChosenCard chosen = card_named_on_command_line(card_option);
    const std::string card_name = name ? *name : default_card_name(chosen);
    // The default is checked too, since a simulated card's name or a host name can hold characters
    // that a topic level may not.
    check_name("the card's name (--name)", card_name);
    const std::string station_name = station ? *station : host_name();
    check_name("the station (--station; default: the host name)", station_name);
    options.base = prefix + "/" + station_name + "/" + card_name;
    // A broker ends an existing connection when another client connects with the same id, so two
    // agents need different station or card names to run side by side.
    options.client_id = "pxbmqttd-" + station_name + "-" + card_name;
    options.sparkplug_edge = station_name;
    options.sparkplug_device = card_name;
    options.card_label = chosen.label;

    // The stopping signals come through the agent's poll loop.
    block_stop_signals();

    // Whom to become, first; then the card, opened as root where root
    // started the agent; then the user for good, before any thread (the
    // card's event watcher, libmosquitto's resolver) and before any file
    // the command line names is opened.
    const ServiceUser user = service_user(user_option);
    // The open flags depend on the user found just before, and the card is opened while the
    // process still has the rights it was started with.
    CardSide card(chosen, jumpers, service_card_open_flags(user));
    become_service_user(user);
    log_line("pxbmqttd runs as %s", service_identity().c_str());
    if (password_file)
        read_password_file(*password_file, options);
    const Spool spool(folder ? *folder : default_spool(card_name), limit);
    // Made after the change of user, so that a folder created here belongs to the user who will
    // write to it.
    spool.make_folder();
    // The agent is given the card and the spool declared before it; being destroyed in reverse
    // order, they are still there while it is torn down.
    Agent agent(options, card, spool);
    return agent.run();
}

}  // namespace

int main(int argc, char** argv)
{
    return tool_main(argc, argv, {"pxbmqttd", USAGE, DETAILS}, run);
}
