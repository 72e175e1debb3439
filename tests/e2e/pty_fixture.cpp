// SPDX-License-Identifier: MIT
// A scripted terminal program for the harness' own tests. Each argument is
// one step, run in order:
//   out:TEXT   write TEXT to stdout (escapes \e \r \n \\ \xHH)
//   err:TEXT   the same to stderr
//   raw        terminal of stdin to raw mode (no echo, no line mode, no signals)
//   read:N     read N bytes from stdin, print them in hex and "\r\n"
//   count:N    read N bytes from stdin, print "got N sum S\r\n" (S: byte sum)
//   query      send a device-attributes query, print the answer in hex
//   size       print "ROWSxCOLS\r\n" of the terminal of stdout
//   winch      wait for SIGWINCH, then do what size does
//   tty        print "in=I out=O" (isatty of stdin and stdout; to stderr
//              when stdout is no terminal)
//   sleep:MS   pause
//   exit:N     end with status N
//   raise:SIG  send itself signal SIG
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t winched = 0;

std::string unescape(const char* s)
{
    std::string out;
    for (; *s; ++s) {
        if (*s != '\\' || !s[1]) {
            out += *s;
            continue;
        }
        ++s;
        switch (*s) {
        case 'e':
            out += '\x1b';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 'x': {
            char hex[3] = {s[1], s[1] ? s[2] : '\0', '\0'};
            out += static_cast<char>(std::strtol(hex, nullptr, 16));
            s += 2;
            break;
        }
        default:
            out += *s;
            break;
        }
    }
    return out;
}

void put(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            std::exit(90);
        done += static_cast<size_t>(n);
    }
}

std::string read_bytes(size_t n)
{
    std::string got;
    char c;
    while (got.size() < n && read(0, &c, 1) == 1)
        got += c;
    return got;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

void print_size()
{
    winsize ws{};
    ioctl(1, TIOCGWINSZ, &ws);
    put(1, std::to_string(ws.ws_row) + "x" + std::to_string(ws.ws_col) + "\r\n");
}

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction sa {};
    sa.sa_handler = [](int) { winched = 1; };
    sigaction(SIGWINCH, &sa, nullptr);

    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::string arg = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        std::string name = step.substr(0, step.find(':'));
        if (name == "out") {
            put(1, unescape(arg.c_str()));
        } else if (name == "err") {
            put(2, unescape(arg.c_str()));
        } else if (name == "raw") {
            termios t{};
            tcgetattr(0, &t);
            cfmakeraw(&t);
            tcsetattr(0, TCSANOW, &t);
        } else if (name == "read") {
            put(1, hex(read_bytes(std::stoul(arg))) + "\r\n");
        } else if (name == "count") {
            std::string got = read_bytes(std::stoul(arg));
            unsigned long sum = 0;
            for (unsigned char c : got)
                sum += c;
            put(1, "got " + std::to_string(got.size()) + " sum " + std::to_string(sum) + "\r\n");
        } else if (name == "query") {
            put(1, "\x1b[c");
            std::string answer;
            char c;
            while (read(0, &c, 1) == 1) {
                answer += c;
                if (c == 'c')
                    break;
            }
            put(1, hex(answer) + "\r\n");
        } else if (name == "size") {
            print_size();
        } else if (name == "winch") {
            while (!winched)
                pause();
            winched = 0;
            print_size();
        } else if (name == "tty") {
            put(isatty(1) ? 1 : 2, "in=" + std::to_string(isatty(0)) + " out=" + std::to_string(isatty(1)));
        } else if (name == "sleep") {
            timespec ts{0, std::stol(arg) * 1'000'000L};
            ts.tv_sec = ts.tv_nsec / 1'000'000'000L;
            ts.tv_nsec %= 1'000'000'000L;
            nanosleep(&ts, nullptr);
        } else if (name == "exit") {
            return std::atoi(arg.c_str());
        } else if (name == "raise") {
            signal(std::atoi(arg.c_str()), SIG_DFL);
            raise(std::atoi(arg.c_str()));
        } else {
            put(2, "pty_fixture: unknown step " + step + "\n");
            return 99;
        }
    }
    return 0;
}
