// SPDX-License-Identifier: MIT
#include "guest.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "qemu_trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pxb::realpc {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A write to this port closes a case: take_trace_line files everything gathered so far under the
// value written.
constexpr uint16_t MARKER_PORT = 0x2B0;
constexpr uint16_t LAST_CARD_PORT = 0x2CF;

// Where a card could be set, less the serial lines of the terminal
// (0x3F8) and of the control line (0x2F8).
bool in_card_range(unsigned long port)
{
    // The ends are exact: 0x2F7 and 0x300 count, 0x2F8 to 0x2FF do not, and the last port taken is
    // 0x3F7. The marker port is left out so that markers do not show up among a program's own
    // writes.
    return port >= 0x200 && port <= 0x3FF && !(port >= 0x2F8 && port <= 0x2FF) && port < 0x3F8 &&
           port != MARKER_PORT;
}

std::optional<std::string> guest_kernel()
{
    // The candidates are separated by '|' and tried in order, so the first one that exists wins.
    std::stringstream candidates(PXB_GUEST_KERNEL_CANDIDATES);
    for (std::string path; std::getline(candidates, path, '|');)
        if (fs::exists(path))
            return path;
    return std::nullopt;
}

std::string last_lines(const std::string& text, std::size_t count)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string tail;
    // The size is compared before subtracting because the difference is unsigned and would wrap
    // for a short text. With a count of 15, 20 lines start at index 5 and 3 lines start at 0.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
    return tail;
}

}  // namespace

// Returns the reason why no guest can run, or nullopt if all is there. boot() dereferences
// guest_kernel() without a check, so this has to have returned nullopt before a Guest is made.
std::optional<std::string> guest_missing()
{
    std::string qemu = PXB_QEMU;
    if (qemu.empty() || ::access(qemu.c_str(), X_OK) != 0)
        return "no qemu-system-x86_64 on this machine (Debian package qemu-system-x86)";
    if (!fs::exists(PXB_GUEST_INITRD))
        return std::string("no guest initramfs ") + PXB_GUEST_INITRD +
               " (the build makes it when busybox-static, cpio and libcap2-bin are installed)";
    if (!guest_kernel())
        return std::string("no guest kernel; fetch it with tests/realpc/fetch-guest-kernel.sh (looked in ") +
               PXB_GUEST_KERNEL_CANDIDATES + ")";
    return std::nullopt;
}

Guest::Guest(GuestInputs inputs, std::string initrd, int memory_mb, bool changing_inputs)
    : initrd_(std::move(initrd)), memory_mb_(memory_mb), changing_inputs_(changing_inputs)
{
    // A KVM that cannot run this kernel (as in some nested VMs) shows no
    // console line at all; TCG then does the work.
    bool kvm = ::access("/dev/kvm", R_OK | W_OK) == 0 && !std::getenv("PXB_REALPC_NO_KVM");
    // Any value of PXB_REALPC_NO_KVM, even an empty one, turns KVM off.
    if (kvm) {
        try {
            boot("kvm", inputs);
            return;
        } catch (const std::exception&) {
            // Clears what the failed boot left, such as the reader thread, sockets and directory,
            // so that the TCG boot starts afresh with marker 1.
            stop();
        }
    }
    try {
        boot("tcg", inputs);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, and destroying a
        // trace_reader_ that is still joinable would end the process. The clean-up therefore has
        // to happen here.
        stop();
        throw;
    }
}

Guest::~Guest()
{
    stop();
}

// Starts QEMU and returns once the guest answers on its control line. A throw can leave any part
// of this set up, so the caller must then call stop().
void Guest::boot(const std::string& accel, GuestInputs inputs)
{
    accel_ = accel;
    std::string pattern = (fs::temp_directory_path() / "pxb-realpc-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    // Set only after mkdtemp has filled in the name, since stop() removes whatever directory dir_
    // names.
    dir_ = pattern;
    std::string fifo = dir_ + "/trace";
    std::string socket_path = dir_ + "/control";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));

    // The socket must be listening before QEMU starts, because QEMU connects to it as a client
    // while it sets up its devices.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0)
        throw std::runtime_error("control socket: " + std::string(std::strerror(errno)));

    // After a failed KVM boot this is still true from the earlier reader, and a wait for a marker
    // would give up at once. No reader runs at this point, so no lock is needed.
    trace_ended_ = false;
    // Opening a FIFO blocks until the other side opens it too, so the reader waits in a thread of
    // its own while this one goes on to start QEMU.
    trace_reader_ = std::thread([this, fifo] { read_trace(fifo); });

    e2e::Options options;
    // The order of the -serial options matters: the first is the guest's ttyS0, the terminal, and
    // the second is ttyS1, the control line. The kernel's console is on ttyS1 too, so its messages
    // reach answer_until() between the answers. With panic=-1 a panic reboots at once, and
    // -no-reboot turns that into QEMU's exit, which answer_until() sees as an end of file rather
    // than a long silence.
    options.args = {"-nodefaults",
                    "-no-user-config",
                    "-machine",
                    "pc",
                    "-accel",
                    accel,
                    "-cpu",
                    "max",
                    "-m",
                    std::to_string(memory_mb_),
                    "-display",
                    "none",
                    "-monitor",
                    "none",
                    "-no-reboot",
                    "-kernel",
                    *guest_kernel(),
                    "-initrd",
                    initrd_,
                    "-append",
                    "console=ttyS1 panic=-1",
                    "-chardev",
                    "stdio,id=term,signal=off",
                    "-serial",
                    "chardev:term",
                    "-chardev",
                    "socket,id=control,path=" + socket_path,
                    "-serial",
                    "chardev:control",
                    "-trace",
                    "enable=memory_region_ops_write,file=" + fifo};
    if (changing_inputs_) {
        // A 16550 UART eight ports above the card's base: its scratch
        // register, which reads back the byte last written to it, is the
        // card's input port 0; its modem status register, 0xB0 with nothing
        // on the line, input port 1. The driver's guest takes it from the
        // serial driver (driver_guest.cpp).
        options.args.insert(
            options.args.end(),
            {"-chardev", "null,id=inputs", "-device",
             "isa-serial,index=2,iobase=" + std::to_string(CHANGING_CARD_BASE + 8) + ",irq=5,chardev=inputs",
             "-trace", "enable=serial_read",
             // The trace's file is the one of the last -trace.
             "-trace", "enable=serial_write,file=" + fifo});
    }
    // The low byte is at the higher port: a word of 0xA55A would read 0x5A at 0x2CF and 0xA5 at
    // 0x2CE.
    if (inputs == GuestInputs::fixed_word) {
        // Input ports that read fixed bytes, as a switch box would.
        options.args.insert(
            options.args.end(),
            {"-chardev", "null,id=low", "-chardev", "null,id=high", "-device",
             "isa-debugcon,iobase=0x2CF,readback=" + std::to_string(GUEST_INPUT_WORD & 0xFF) + ",chardev=low",
             "-device",
             "isa-debugcon,iobase=0x2CE,readback=" + std::to_string(GUEST_INPUT_WORD >> 8) +
                 ",chardev=high"});
    }
    term_ = std::make_unique<e2e::Terminal>(PXB_QEMU, options);

    // A QEMU that fails at its start never connects, and a bare accept would then block for good.
    // The poll limits the wait to 30 seconds.
    pollfd wait_for_qemu{listener_, POLLIN, 0};
    if (::poll(&wait_for_qemu, 1, 30'000) != 1 ||
        (control_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) < 0)
        throw std::runtime_error("QEMU did not connect the guest's control line; its stderr: " +
                                 term_->stderr_bytes());
    // A kernel that runs prints its banner at once; give TCG the time it needs.
    if (accel == "kvm")
        answer_until("Linux version", 4'000);
    // The text after "@@ready " on the same line is kept as the initial modes. The matching line
    // is the last one answer_until() returns, hence back().
    std::vector<std::string> ready = answer_until("@@ready ", 120'000);
    initial_modes_ = ready.back().substr(std::strlen("@@ready "));
    // Uses up marker 1 and drops its list, so the first case of a caller starts empty.
    writes_since_last_marker();  // the boot's own port writes
}

// Copes with a guest that is only partly booted, and may be called again. QEMU goes first so that
// the trace's writing end closes and the reader can finish; only after the join are the directory
// and the lists cleared, which then needs no lock.
void Guest::stop()
{
    term_.reset();  // kills QEMU
    if (trace_reader_.joinable()) {
        // A reader still waiting for QEMU to open the trace gets an end of file.
        int unblock = ::open((dir_ + "/trace").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // With no reader on the FIFO, a non-blocking open for writing fails at once, which is no
        // error here.
        if (unblock >= 0)
            ::close(unblock);
        trace_reader_.join();
    }
    // The descriptors go back to -1 so that a second stop() does not close a number that has since
    // been reused.
    for (int* fd : {&control_, &listener_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (!dir_.empty()) {
        // The overload with an error code does not throw for file system errors, which matters
        // because the destructor comes through here.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
    pending_.clear();
    trace_writes_.clear();
    trace_cases_.clear();
    range_writes_.clear();
    range_cases_.clear();
    changing_accesses_.clear();
    changing_cases_.clear();
    // The cases were cleared above, so the numbering starts again and each boot has the full range
    // of markers.
    next_marker_ = 1;
}

// Body of the reader thread; it returns when QEMU closes the trace.
void Guest::read_trace(const std::string& fifo)
{
    int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        qemu::read_lines(fd, [this](std::string_view line) { take_trace_line(line); });
        ::close(fd);
    }
    // Reached even if the FIFO could not be opened, so a caller waiting for a marker wakes up
    // instead of sitting out its timeout.
    std::lock_guard lock(trace_mutex_);
    trace_ended_ = true;
    trace_changed_.notify_all();
}

// Runs on the reader thread for each line of the trace. Accesses are gathered in three open lists,
// and a write to the marker port moves all three into their slots for that marker.
void Guest::take_trace_line(std::string_view line)
{
    if (changing_inputs_ && line.starts_with("serial_")) {
        // "serial_read read addr 0x07 val 0x05": the scratch register (7)
        // is the card's input port 0, which every sample of the inputs
        // reads. The guest's own serial lines leave theirs alone once set up.
        const std::string text(line);
        unsigned addr = 0, value = 0;
        const auto at = text.find(" addr 0x");
        if (at != std::string::npos &&
            std::sscanf(text.c_str() + at, " addr 0x%x val 0x%x", &addr, &value) == 2 && addr == 7) {
            char access[32];
            // The UART sits at base + 8 and its scratch register is number 7, hence base + 15. A
            // read of 0x05 ends up as "R", that port and "0x05".
            std::snprintf(access, sizeof access, "%c 0x%03X 0x%02X",
                          line.starts_with("serial_read") ? 'R' : 'W', CHANGING_CARD_BASE + 15u, value);
            std::lock_guard lock(trace_mutex_);
            changing_accesses_.emplace_back(access);
        }
        return;
    }
    auto write = qemu::trace_access(line);
    if (!write || !write->write || write->region != "'io'")
        return;
    // The window includes the marker port, which in_card_range() refuses; without it the next test
    // would drop the markers. A write to 0x2C0 goes into both lists, one to 0x300 only into
    // range_writes_.
    const bool card_window = write->addr >= MARKER_PORT && write->addr <= LAST_CARD_PORT;
    if (!card_window && !in_card_range(write->addr))
        return;
    std::lock_guard lock(trace_mutex_);
    if (write->addr == MARKER_PORT) {
        // The marker's value is the index, so the list needs value + 1 slots; marker 3 makes it at
        // least 4 long. The maximum keeps a lower value from cutting off later cases. All three
        // lists are filed under one lock, so whoever sees trace_cases_ grown finds the other two
        // filled as well.
        range_cases_.resize(std::max<std::size_t>(range_cases_.size(), write->value + 1));
        range_cases_[write->value] = std::move(range_writes_);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
        range_writes_.clear();
        changing_cases_.resize(std::max<std::size_t>(changing_cases_.size(), write->value + 1));
        changing_cases_[write->value] = std::move(changing_accesses_);
        changing_accesses_.clear();
        trace_cases_.resize(std::max<std::size_t>(trace_cases_.size(), write->value + 1));
        trace_cases_[write->value] = std::move(trace_writes_);
        trace_writes_.clear();
        trace_changed_.notify_all();
        return;
    }
    char text[32];
    // A write of 7 to port 0x2C5 becomes "W 0x2C5 0x07".
    std::snprintf(text, sizeof text, "W 0x%03lX 0x%02llX", write->addr, write->value);
    if (in_card_range(write->addr))
        range_writes_.emplace_back(text);
    if (card_window)
        trace_writes_.emplace_back(text);
}

void Guest::send(const std::string& line)
{
    std::string bytes = line + "\n";
    for (std::size_t done = 0; done < bytes.size();) {
        // A write to a socket may take only part of the bytes, so the loop goes on from where it
        // stopped.
        ssize_t n = ::write(control_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("the guest's control line is gone");
        done += static_cast<std::size_t>(n);
    }
}

// Reads the control line until a line contains the given text, and returns the "@@" lines up to
// and including that one. Other console output is dropped, and what follows the match stays in
// pending_ for the next call. Throws on timeout or when the guest ends.
std::vector<std::string> Guest::answer_until(const std::string& last, int timeout_ms)
{
    std::vector<std::string> lines;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        // Only whole lines are taken; an unfinished one waits in pending_ for more bytes.
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.starts_with("@@"))
                lines.push_back(line);
            if (line.find(last) != std::string::npos) {
                // A match without "@@", such as the kernel's banner, is returned too, so the
                // result is never empty.
                if (!line.starts_with("@@"))
                    lines.push_back(line);
                return lines;
            }
        }
        // Checked only after the received lines have been searched, so an answer that is already
        // here counts even if it came late.
        if (Clock::now() > deadline)
            throw std::runtime_error("no \"" + last + "\" from the guest (" + accel_ +
                                     "); its console ends:\n" + last_lines(console_tail_, 15));
        // The terminal is read meanwhile: a program blocked on a full
        // terminal would never end.
        term_->poll();
        pollfd control{control_, POLLIN, 0};
        // The short wait brings the loop back to the terminal and the deadline at least about
        // every 20 ms.
        if (::poll(&control, 1, 20) == 1) {
            char buffer[4096];
            ssize_t n = ::read(control_, buffer, sizeof buffer);
            if (n <= 0)
                throw std::runtime_error("the guest ended (" + accel_ + "); its console ends:\n" +
                                         last_lines(console_tail_, 15) + "\nQEMU: " + term_->stderr_bytes());
            pending_.append(buffer, static_cast<std::size_t>(n));
            // pending_ is used up line by line, so a second copy is kept for the error messages.
            // Above 16384 bytes it is cut to the newest 8192, so 16500 bytes lose the first 8308.
            console_tail_.append(buffer, static_cast<std::size_t>(n));
            if (console_tail_.size() > 16384)
                console_tail_.erase(0, console_tail_.size() - 8192);
        }
    }
}

// Returns as soon as the guest reports the program started; finish() with the returned id collects
// its result. The words are joined by spaces without quoting, and "--" separates the variables
// from the program.
int Guest::start(const std::string& who, const std::vector<std::string>& env, const std::string& program)
{
    int id = next_id_++;
    std::string line = "start " + std::to_string(id) + " " + who;
    for (const std::string& variable : env)
        line += " " + variable;
    send(line + " -- " + program);
    // The space after the number keeps id 1 from matching 12.
    answer_until("@@started " + std::to_string(id) + " ");
    return id;
}

std::map<std::string, std::string> Guest::status(int id)
{
    std::string prefix = "@@status " + std::to_string(id) + " ";
    send("status " + std::to_string(id));
    std::map<std::string, std::string> fields;
    for (const std::string& line : answer_until("@@status-end " + std::to_string(id))) {
        if (!line.starts_with(prefix))
            continue;
        std::string field = line.substr(prefix.size());
        // "State: S" gives the key "State" and the value "S". Without a colon, npos + 1 wraps to 0
        // and the whole text becomes both key and value.
        auto colon = field.find(':');
        std::string value = field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        fields[field.substr(0, colon)] = value;
    }
    return fields;
}

GuestExit Guest::finish(int id)
{
    std::string n = std::to_string(id);
    send("finish " + n);
    GuestExit result;
    for (const std::string& line : answer_until("@@finished " + n)) {
        // The offset is the tag's 7 characters, the digits of the id and one space: "@@exit 12 0"
        // is cut at 10, which leaves "0". The other tags differ only in their length.
        if (line.starts_with("@@exit " + n + " "))
            result.status = std::stoi(line.substr(7 + n.size() + 1));
        else if (line.starts_with("@@err " + n + " "))
            result.err.push_back(line.substr(6 + n.size() + 1));
        else if (line.starts_with("@@modes " + n + " "))
            result.modes = line.substr(8 + n.size() + 1);
    }
    return result;
}

// Unlike start(), waits until the program has ended. Ids come from the same counter, so the two do
// not share one.
GuestRun Guest::run(const std::vector<std::string>& env, const std::string& program)
{
    std::string n = std::to_string(next_id_++);
    std::string line = "run " + n;
    for (const std::string& variable : env)
        line += " " + variable;
    send(line + " -- " + program);
    return ran(n);
}

// Collects the answers for run() and run_as(). Output and error lines each keep their order, but
// how they were interleaved is lost.
GuestRun Guest::ran(const std::string& n)
{
    GuestRun result;
    for (const std::string& answer : answer_until("@@ran " + n)) {
        if (answer.starts_with("@@exit " + n + " "))
            result.status = std::stoi(answer.substr(7 + n.size() + 1));
        else if (answer.starts_with("@@out " + n + " "))
            result.out.push_back(answer.substr(6 + n.size() + 1));
        else if (answer.starts_with("@@err " + n + " "))
            result.err.push_back(answer.substr(6 + n.size() + 1));
    }
    return result;
}

GuestRun Guest::run_as(const std::string& who, const std::vector<std::string>& env,
                       const std::string& program)
{
    std::string n = std::to_string(next_id_++);
    std::string line = "run_as " + n + " " + who;
    for (const std::string& variable : env)
        line += " " + variable;
    send(line + " -- " + program);
    return ran(n);
}

void Guest::shell(const std::string& line)
{
    // The semicolon makes the echo run whether or not the line succeeded, so a failing command
    // goes unnoticed here.
    send(line + "; echo @@done");
    answer_until("@@done");
}

// Has the guest write a new marker and returns the window's writes since the one before. The trace
// arrives on another thread, so the guest's answer alone does not mean that the marker has been
// read.
std::vector<std::string> Guest::writes_since_last_marker()
{
    int marker = next_marker_++;
    // 255 is the highest marker, and boot() takes the first, which leaves 254 calls for each boot.
    if (marker > 255)
        throw std::runtime_error("out of trace markers");
    shell("marker " + std::to_string(marker));
    std::unique_lock lock(trace_mutex_);
    bool seen = trace_changed_.wait_for(lock, std::chrono::seconds(30), [&] {
        return trace_ended_ || (trace_cases_.size() > static_cast<std::size_t>(marker));
    });
    // The wait also ends when the trace does, so the marker's slot has to be checked again.
    if (!seen || trace_cases_.size() <= static_cast<std::size_t>(marker))
        throw std::runtime_error("marker " + std::to_string(marker) + " never reached QEMU's trace");
    return trace_cases_[static_cast<std::size_t>(marker)];
}

// Sends no marker itself: it looks up the case closed by the latest writes_since_last_marker(), so
// that has to be called first. If next_marker_ is 6, this is case 5.
std::vector<std::string> Guest::card_range_writes_before_last_marker()
{
    std::lock_guard lock(trace_mutex_);
    const std::size_t last = static_cast<std::size_t>(next_marker_ - 1);
    return last < range_cases_.size() ? range_cases_[last] : std::vector<std::string>{};
}

// Goes with the same marker as the function above. The list is empty unless the guest was made
// with changing inputs.
std::vector<std::string> Guest::changing_card_accesses_before_last_marker()
{
    std::lock_guard lock(trace_mutex_);
    const std::size_t last = static_cast<std::size_t>(next_marker_ - 1);
    return last < changing_cases_.size() ? changing_cases_[last] : std::vector<std::string>{};
}

// Boots one guest for each kind of input at its first use and keeps it until the program exits, so
// callers share its state and its markers. If the boot throws, the slot stays empty and the next
// call tries again.
Guest& shared_guest(GuestInputs inputs)
{
    static std::unique_ptr<Guest> shared[2];
    std::unique_ptr<Guest>& guest = shared[inputs == GuestInputs::fixed_word ? 0 : 1];
    if (!guest) {
        guest = std::make_unique<Guest>(inputs);
        std::printf("realpc: the guest %s runs on %s\n",
                    inputs == GuestInputs::fixed_word ? "with fixed inputs" : "with no card",
                    guest->accelerator().c_str());
    }
    return *guest;
}

}  // namespace pxb::realpc
