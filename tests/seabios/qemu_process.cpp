// SPDX-License-Identifier: MIT
#include "qemu_process.h"

#include "loader_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "qemu_trace.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace pxb::seabios {

namespace {

// Pause between attempts to connect and between checks for QEMU's exit.
constexpr auto POLL = 1ms;
// Both ends are included. KEY_MARK_PORT, 0x2AF, lies just below, so a mark is never also a watched
// access.
constexpr unsigned WATCHED_FIRST = 0x2B0, WATCHED_LAST = 0x2CF;

}  // namespace

Fd::~Fd()
{
    if (fd >= 0)
        ::close(fd);
}

// Returns once the reader has met the end of the pipe, so QEMU must have exited or been killed
// before. A second call does nothing. Results are to be read after it, as take() fills them
// without a lock.
void TraceReader::finish()
{
    if (thread_.joinable())
        thread_.join();
}

void TraceReader::read_all()
{
    qemu::read_lines(pipe_.fd, [this](std::string_view line) { take(line); });
}

// Sorts one line of QEMU's error output into a message, the exit status, a key mark or a port
// access. Marks and accesses share one list, which keeps their order.
void TraceReader::take(std::string_view line)
{
    auto access = qemu::trace_access(line);
    if (!access) {
        // Not a trace line: one of QEMU's own messages.
        if (!line.starts_with("memory_region_ops_") && messages_.size() < 4096)
            messages_.append(line).append("\n");
        return;
    }
    bool io = access->region == "'io'";
    bool debug_exit = access->region == "'isa-debug-exit'";
    // An empty bus reads all ones in the access's width; the accesses are bytes.
    auto byte = static_cast<uint8_t>(access->value & 0xFF);
    if (debug_exit && access->write)
        debug_exit_ = byte;
    else if (io && access->write && access->addr == KEY_MARK_PORT)
        accesses_.push_back({false, dos::KEY_MARK, 0});
    else if (io && access->addr >= WATCHED_FIRST && access->addr <= WATCHED_LAST)
        accesses_.push_back({access->write, static_cast<uint16_t>(access->addr), byte});
}

// Retries because QEMU creates the socket some time after it starts; until then connecting fails.
// Each attempt uses a fresh socket.
bool Qmp::connect(const fs::path& socket_path, const std::function<bool()>& still_running,
                  std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    // The path needs room for its terminating zero in the fixed array of sockaddr_un; a longer one
    // could never connect, so there is no point in retrying.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    while (std::chrono::steady_clock::now() < deadline && still_running()) {
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            socket_ = std::move(s);
            std::string greeting;
            // QMP greets first and accepts other commands only after qmp_capabilities.
            return read_line(&greeting) && command(R"({"execute":"qmp_capabilities"})");
        }
        std::this_thread::sleep_for(POLL);
    }
    return false;
}

// True only for a "return" reply. An error reply gives false but is still stored in answer; a lost
// connection gives false and leaves answer untouched.
bool Qmp::command(const std::string& json, std::string* answer)
{
    std::string line = json + "\n";
    for (size_t sent = 0; sent < line.size();) {
        // send may take part of the line, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error here instead of a SIGPIPE that would kill the test process.
        ssize_t n = ::send(socket_.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    while (read_line(&reply)) {
        bool returned = reply.starts_with("{\"return\"");
        if (!returned && !reply.starts_with("{\"error\""))
            continue;  // an event ({"timestamp": ..., "event": ...})
        if (answer != nullptr)
            *answer = reply;
        return returned;
    }
    return false;
}

bool Qmp::read_line(std::string* line)
{
    // One recv may bring part of a line or several lines; what follows the first newline stays in
    // buffer_ for the next call.
    for (;;) {
        if (size_t end = buffer_.find('\n'); end != std::string::npos) {
            *line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        ssize_t n = ::recv(socket_.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

QemuProcess::QemuProcess(const std::vector<std::string>& argv, const fs::path& dir)
{
    int ends[2];
    // Close-on-exec keeps stray copies of the pipe out of other programs. The copy that dup2 makes
    // on descriptor 2 loses the flag, so QEMU does keep that one.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    Fd read_end(ends[0]), write_end(ends[1]);
    // The argument array is built before the fork, so the child has nothing to allocate. It points
    // into args, which must not change from here on.
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::string cwd = dir.string();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDWR);
        // _exit skips the exit handlers and buffered output inherited from the test process. The
        // parent sees such a failure as an early exit with status 127.
        if (::chdir(cwd.c_str()) != 0 || null < 0)
            ::_exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(write_end.fd, 2);
        ::execvp(argp[0], argp.data());
        ::_exit(127);
    }
    // While the parent holds a write end the pipe never reports its end, and finish() would wait
    // for ever.
    write_end = Fd();
    trace_.emplace(std::move(read_end));
}

QemuProcess::~QemuProcess()
{
    // The kill comes before finish(), because a live QEMU keeps the pipe open. With status_ set
    // the process has been reaped, and its number may by then belong to another one.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    if (trace_)
        trace_->finish();
}

bool QemuProcess::running()
{
    if (status_)
        return false;
    int status = 0;
    // A process can be reaped once only, so the status is kept here for wait_exit and the
    // destructor.
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return !status_;
}

// Empty when QEMU still runs at the deadline; otherwise the raw waitpid status, to be read with
// WIFEXITED and WEXITSTATUS.
std::optional<int> QemuProcess::wait_exit(std::chrono::steady_clock::time_point deadline)
{
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(POLL);
    return status_;
}

}  // namespace pxb::seabios
