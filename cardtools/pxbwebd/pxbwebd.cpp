// SPDX-License-Identifier: MIT
// pxbwebd: a PXB-7342 card as a live panel in a browser, with log-in and TLS.

#include "card_selection.h"
#include "listen_address.h"
#include "panel_card.h"
#include "service_start.h"
#include "service_user.h"
#include "tool_main.h"
#include "users.h"
#include "web_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifndef PXBWEBD_WEB_DIR
// The last resort of default_web_root(); a build may define another path beforehand.
#define PXBWEBD_WEB_DIR "/usr/share/pxb7342/web"
#endif

namespace {

constexpr uint16_t DEFAULT_PORT = 7342;

const char USAGE[] =
    R"(usage: pxbwebd --users FILE [--card CARD] [--listen ADDR:PORT] [--allow CIDR[=read|=write]]...
               [--cert FILE --key FILE | --insecure-plaintext] [--read-only] [--watchdog MS]
               [--max-clients N] [--web-root DIR] [--user NAME]
       pxbwebd passwd FILE USER [--role viewer|operator]
       pxbwebd --help | --version
)";

const char DETAILS[] = R"(
Serves a PXB-7342 card as a live panel in a browser: the inputs as lamps,
the outputs as switches, the D/A channels with their codes and volts, the
card's state and, on a simulated card, its faults and jumpers. The page
talks to the server over a WebSocket at /ws in JSON messages (see
pxbwebd(8)); scripts may use them too.

  --users FILE         who may log in: lines USER:ROLE:HASH written by
                       pxbwebd passwd; refused if its group or others may
                       read or write it
  --card CARD          sim, sim:NAME, hw, hw:ADDR, dev or dev:N; default: PXB7342_CARD
  --listen ADDR:PORT   where to listen, IPv4 or [IPv6] (default 127.0.0.1:7342;
                       port 0: any free port)
  --allow CIDR[=LEVEL] lets the clients of CIDR in, LEVEL read (no writes,
                       whatever the user's role) or write (default);
                       repeatable, the longest prefix decides; without any:
                       127.0.0.0/8 and ::1
  --cert FILE, --key FILE
                       serves HTTPS and WSS with this PEM certificate (chain)
                       and key; needed to listen on any address but loopback
  --insecure-plaintext listens on an address that is not loopback without TLS
                       (passwords and cookies travel readable)
  --read-only          nobody writes, an operator neither
  --watchdog MS        when no operator is connected for MS ms (1-3600000), the
                       outputs and D/A channels go to 0, once (default off)
  --max-clients N      WebSocket clients at once, 1-1000 (default 32)
  --web-root DIR       the page's files (default: the kit's share/pxb7342/web)
  --user NAME          started by root: the user to become once the card is
                       open, the port bound and the files read (default
                       pxb7342, else nobody); through sudo without it: the
                       user who ran sudo

pxbwebd passwd FILE USER writes USER's entry into FILE (made with mode 0600),
with the password read from standard input (asked twice on a terminal) and
the role given (default viewer).

Log lines go to standard error. SIGTERM and SIGINT end the server (exit
status 0). Exit status 2: a bad command line, an address that cannot be had,
a card, users file, certificate or page that cannot be used.
)";

// The defaults already satisfy the checks at the end of parse() except for --users: the address is
// loopback, so neither a certificate nor --insecure-plaintext is needed. An empty web_root stands
// for default_web_root(). watchdog_ms 0 means off and comes only from leaving the option out, as
// --watchdog accepts 1 and up.
struct Options {
    std::optional<std::string> card;
    Endpoint endpoint = parse_endpoint("127.0.0.1:" + std::to_string(DEFAULT_PORT));
    std::vector<AllowRule> allow;
    std::string users;
    std::string cert;
    std::string key;
    std::string web_root;
    std::optional<std::string> user;
    bool insecure_plaintext = false;
    bool read_only = false;
    int watchdog_ms = 0;
    int max_clients = 32;
};

// Long options, each once (--allow as often as needed), --name=value or
// --name value.
Options parse(int argc, char** argv)
{
    Options options;
    // Holds names with any "=value" already cut off, so "--card=sim --card hw" is caught as a
    // repetition.
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inline_value;
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            inline_value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        if (arg != "--allow") {
            for (const std::string& g : given)
                if (g == arg)
                    throw UsageError{arg + " is given twice"};
            given.push_back(arg);
        }
        // Must be called at most once per option: without an inline value it moves i on, so the
        // loop skips the argument used. That argument is taken as it stands, even if it begins
        // with "--".
        auto value = [&]() -> std::string {
            if (inline_value)
                return *inline_value;
            if (i + 1 >= argc)
                throw UsageError{arg + " needs a value"};
            return argv[++i];
        };
        // Returns true so that the branch can assign it directly; the call is there to refuse
        // forms like "--read-only=no", which would otherwise switch the option on.
        auto flag = [&] {
            if (inline_value)
                throw UsageError{arg + " takes no value"};
            return true;
        };
        // A std::invalid_argument raised while a value is read becomes a UsageError with the same
        // text, so a malformed value is reported like any other mistake on the command line.
        try {
            if (arg == "--card")
                options.card = value();
            else if (arg == "--listen")
                options.endpoint = parse_endpoint(value());
            else if (arg == "--allow")
                options.allow.push_back(parse_allow_rule(value()));
            else if (arg == "--users")
                options.users = value();
            else if (arg == "--cert")
                options.cert = value();
            else if (arg == "--key")
                options.key = value();
            else if (arg == "--web-root")
                options.web_root = value();
            else if (arg == "--user")
                options.user = value();
            else if (arg == "--insecure-plaintext")
                options.insecure_plaintext = flag();
            else if (arg == "--read-only")
                options.read_only = flag();
            else if (arg == "--watchdog")
                options.watchdog_ms = static_cast<int>(bounded_number(arg, value(), 1, 3'600'000));
            else if (arg == "--max-clients")
                options.max_clients = static_cast<int>(bounded_number(arg, value(), 1, 1000));
            else
                throw UsageError{"unknown argument " + quoted_value(argv[i])};
        } catch (const std::invalid_argument& e) {
            throw UsageError{e.what()};
        }
    }
    // These checks wait until the loop has ended because options may come in any order. They look
    // at the text, not at whether the option appeared, so "--users=" is refused as well.
    if (options.users.empty())
        throw UsageError{"--users FILE is needed (make one with: pxbwebd passwd FILE USER)"};
    // True when exactly one of the two is empty; both or neither pass. From here on, testing cert
    // alone also answers for key.
    if (options.cert.empty() != options.key.empty())
        throw UsageError{"--cert and --key go together"};
    if (!options.cert.empty() && options.insecure_plaintext)
        throw UsageError{"--insecure-plaintext and --cert contradict each other"};
    if (options.cert.empty() && !options.insecure_plaintext && !is_loopback(options.endpoint.address))
        throw UsageError{"--listen " + endpoint_text(options.endpoint) +
                         " is not a loopback address: give --cert and --key (or --insecure-plaintext)"};
    return options;
}

// Returns the whole content or throws with what naming the kind of file; a partly read text is
// never returned. A file of exactly limit bytes is accepted, one byte more is refused.
std::string read_file(const std::string& path, const char* what, std::size_t limit)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then turns such a path away. That test uses the open descriptor, so it concerns the
    // very file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot read the ") + what + " " + path + ": " +
                                 std::strerror(errno));
    std::string text;
    char buffer[8192];
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and a success. A negative result is an error, since EINTR
        // has already gone back to the top of the loop.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Tested after each block, so a huge file costs at most one buffer beyond the limit before
        // the loop ends.
        if (text.size() > limit)
            ok = false;
    }
    // Saved before close(), which may change errno, for the message below.
    const int error = errno;
    close(fd);
    // Size is looked at first: a file over the limit is a regular one, and errno would say nothing
    // about it.
    if (!ok)
        throw std::runtime_error(std::string("cannot read the ") + what + " " + path + ": " +
                                 (text.size() > limit     ? "larger than " + std::to_string(limit) + " bytes"
                                  : S_ISREG(info.st_mode) ? std::strerror(error)
                                                          : "not a regular file"));
    return text;
}

// The page's files: <program>/../share/pxb7342/web beside the program (the
// build tree, an installed kit), else where the kit installs them.
std::string default_web_root()
{
    // The error_code overloads report failure without throwing, so an unreadable link or a missing
    // directory simply leads to the built-in path.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Two steps up from the program: /opt/kit/bin/pxbwebd gives /opt/kit and then
        // /opt/kit/share/pxb7342/web. The link names the running binary itself, whatever argv[0]
        // says.
        const std::filesystem::path beside = self.parent_path().parent_path() / "share/pxb7342/web";
        // The directory counts only if it holds index.html. The other files are not looked for
        // here; web_files() throws if one is missing.
        if (std::filesystem::exists(beside / "index.html", error))
            return beside.string();
    }
    return PXBWEBD_WEB_DIR;
}

std::map<std::string, WebFile> web_files(const std::string& root)
{
    static const std::pair<const char*, const char*> FILES[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"login.html", "text/html; charset=utf-8"},
        {"panel.js", "text/javascript; charset=utf-8"},
        {"panel.css", "text/css; charset=utf-8"},
        {"favicon.svg", "image/svg+xml"},
    };
    // Keys are request paths with the leading slash, such as "/panel.js". The contents are read
    // into memory once, at start, before the server changes user: one unreadable file stops the
    // start, and later edits on disk need a restart to show.
    std::map<std::string, WebFile> files;
    for (const auto& [name, type] : FILES)
        files[std::string("/").append(name)] = {read_file(root + "/" + name, "page file", 1 << 20), type};
    return files;
}

std::string password_from_input(const std::string& user)
{
    // Reads up to a newline, which is not kept, or the end of input. It returns false only when
    // the input ended before any text; an empty line returns true with an empty string, and a last
    // line without a newline still counts.
    auto line = [](std::string& out) {
        out.clear();
        int c = 0;
        while ((c = std::getchar()) != EOF && c != '\n') {
            if (out.size() > 1024)
                throw std::runtime_error("the password is longer than 1024 bytes");
            out += static_cast<char>(c);
        }
        // Input with CRLF line ends would otherwise make the '\r' part of the password.
        if (!out.empty() && out.back() == '\r')
            out.pop_back();
        return c != EOF || !out.empty();
    };
    std::string password;
    // From a pipe or file one line is read, without prompt or repetition.
    if (!isatty(STDIN_FILENO)) {
        if (!line(password))
            throw std::runtime_error("no password on standard input");
    } else {
        termios saved{};
        // The settings are kept so that echo can be put back after both entries. TCSAFLUSH also
        // drops input typed before the change, so keys pressed ahead of the prompt do not become
        // part of the password.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        std::string again;
        std::fprintf(stderr, "Password for %s: ", user.c_str());
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        const bool first = line(password);
        std::fprintf(stderr, "\nAgain: ");
        // The second entry is read only if the first gave a line; second is therefore false when
        // either one met the end of input.
        const bool second = first && line(again);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
        if (!second)
            throw std::runtime_error("no password given");
        if (again != password)
            throw std::runtime_error("the two passwords differ: nothing written");
    }
    // Applies to both ways of input, and is also where an empty line ends. Since it throws, the
    // caller never gets as far as writing the file.
    if (password.size() < 8)
        throw std::runtime_error("a password needs at least 8 characters: nothing written");
    return password;
}

int passwd(int argc, char** argv)
{
    std::vector<std::string> operands;
    Role role = Role::viewer;
    // Starts at 2, past the program's name and the word passwd. Options and operands may be mixed
    // in any order.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--role" || arg.starts_with("--role=")) {
            // "--role=" is 7 characters, so "--role=operator" leaves "operator". A bare --role at
            // the end of the line gives an empty value, which is left to parse_role(). If the
            // option is repeated, the last one counts.
            const std::string value = arg == "--role" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(7);
            const std::optional<Role> r = parse_role(value);
            if (!r)
                throw UsageError{"--role " + quoted_value(value) + " is not viewer or operator"};
            // Without --role the entry stays a viewer's, the lesser of the two roles.
            role = *r;
        } else if (arg.starts_with("-") && arg != "-") {
            throw UsageError{"unknown argument " + quoted_value(arg)};
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 2)
        throw UsageError{"passwd takes FILE and USER"};
    // Checked before the password is asked for, so that nobody types one twice for a name that is
    // then refused.
    if (!valid_user_name(operands[1]))
        throw UsageError{"the user name " + quoted_value(operands[1]) + " is not 1-32 of A-Z a-z 0-9 . _ -"};
    // The password is an argument and so is obtained before write_user() starts: if it is missing,
    // too short or mistyped, the exception leaves the file untouched.
    write_user(operands[0], operands[1], role, password_from_input(operands[1]));
    std::printf("%s: %s (%s) written\n", operands[0].c_str(), operands[1].c_str(), role_name(role));
    return 0;
}

int run(int argc, char** argv)
{
    // Recognized only as the first argument; this way needs no card, port or service user.
    if (argc > 1 && std::string(argv[1]) == "passwd")
        return passwd(argc, argv);
    Options options = parse(argc, argv);
    const ChosenCard chosen = card_named_on_command_line(options.card);
    const AccessList access(options.allow);
    // Whom the server becomes, before anything is opened.
    const ServiceUser user = service_user(options.user);

    // The stopping signals come through the server's loop.
    const sigset_t stops = block_stop_signals();
    // signalfd only delivers signals that are blocked, hence the order. Blocking them this early
    // also covers the thread card->start() makes later: a new thread inherits the mask, and an
    // unblocked one could take SIGTERM with its default action, ending the process without the
    // server's loop.
    const int stop_fd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (stop_fd < 0)
        throw std::runtime_error(std::string("cannot wait for signals: ") + std::strerror(errno));

    // A port below 1024 needs CAP_NET_BIND_SERVICE, which opening the card
    // gives up. An IPv6 address takes IPv6 clients alone.
    const int listening = listen_socket(options.endpoint.address.bytes, !options.endpoint.address.v4, false,
                                        options.endpoint.port, endpoint_text(options.endpoint));
    // Optional because they can be filled only inside the try, in a fixed order, yet must still
    // exist when the server is built and runs after it.
    std::optional<PanelCard> card;
    std::optional<Users> users;
    WebSettings settings;
    try {
        // Opening the card gives up the privileges of a caller who is not
        // root (through sudo, a setuid copy): what the command line names is
        // read after that, as the caller. Root reads it as root, then the
        // server becomes its user.
        card.emplace(chosen, service_card_open_flags(user));
        // Loaded only after the card is open, so under the identity that opening left behind, and
        // before become_service_user().
        users = Users::load(options.users);
        if (users->entries().empty())
            throw std::runtime_error("the users file " + options.users +
                                     " has no user: add one with pxbwebd passwd " + options.users + " USER");
        // parse() has made sure that a certificate comes with a key. Both are read while the
        // process still has its starting rights, so the service user needs no access to the key
        // file.
        if (!options.cert.empty()) {
            settings.cert = read_file(options.cert, "certificate", 1 << 20);
            settings.key = read_file(options.key, "key", 1 << 20);
        }
        settings.files = web_files(options.web_root.empty() ? default_web_root() : options.web_root);
        // The last step that needs the old identity is behind here. card->start() must follow the
        // change of user, because it arms the simulated card's watch and its thread as the user
        // the server stays.
        become_service_user(user);
        card->start();
    } catch (...) {
        // The two descriptors are plain ints with no destructor, so a failed start closes them by
        // hand; card and users are released by their own.
        close(listening);
        close(stop_fd);
        throw;
    }
    settings.endpoint = options.endpoint;
    settings.read_only = options.read_only;
    settings.watchdog_ms = options.watchdog_ms;
    settings.max_clients = options.max_clients;
    // Worked out before settings is moved into the server, since afterwards its cert can no longer
    // be relied on.
    const bool tls = !settings.cert.empty();
    WebServer server(listening, stop_fd, access, *users, *card, std::move(settings));

    // The temporary strings behind the c_str() calls, the watchdog's text among them, live until
    // the end of this whole statement, so the pointers hold for the call. Written before run(),
    // though the port has been bound since listen_socket().
    log_line("listening on %s://%s/ for card %s; running as %s; allow %s%s; %zu users; up to %d clients; "
             "watchdog %s",
             tls ? "https" : "http", endpoint_text(options.endpoint).c_str(), chosen.label.c_str(),
             service_identity().c_str(), access.rules_text().c_str(), options.read_only ? " (read only)" : "",
             users->entries().size(), options.max_clients,
             options.watchdog_ms ? (std::to_string(options.watchdog_ms) + " ms").c_str() : "off");
    // run() returns once the server ends, and its result becomes this function's. users and card
    // are destroyed after server, being declared before it.
    return server.run();
}

}  // namespace

int main(int argc, char** argv)
{
    return tool_main(argc, argv, {"pxbwebd", USAGE, DETAILS}, run);
}
