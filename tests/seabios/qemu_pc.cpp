// SPDX-License-Identifier: MIT
#include "qemu_pc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loader_protocol.h"
#include "qemu_process.h"
#include "suite_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace pxb::seabios {

namespace {

// Only a hung guest or QEMU meets this; nothing is measured against it.
constexpr auto RUN_LIMIT = 60s;
// Pause between two looks at the guest or its state, so that waiting does not spin on the monitor.
constexpr auto POLL = 1ms;

constexpr uint32_t VIDEO_MEMORY = 0xB8000;
// Offsets count from 0400h: the buffer runs from 1Eh to 3Dh, sixteen words, so 36 bytes from 41Ah
// cover both pointers and all of it.
constexpr uint32_t BIOS_KEYBOARD = 0x41A;  // head, tail (offsets in 0040h), then the buffer
constexpr uint32_t BIOS_CURSOR = 0x450;    // page 0: column, row; 0x460: end line, start line

using dos::executable;
using dos::read_file;
using dos::TempDir;

// Returned by reference to one static map: qemu_key_names compares an iterator from one call with
// end() from another, which is valid only within the same container.
const std::map<uint16_t, std::string>& named_keys()
{
    namespace key = dos::key;
    static const std::map<uint16_t, std::string> NAMES = {
        {key::ESC, "esc"},    {key::TAB, "tab"},    {key::ENTER, "ret"},
        {key::SPACE, "spc"},  {key::F1, "f1"},      {key::F2, "f2"},
        {key::F3, "f3"},      {key::HOME, "home"},  {key::UP, "up"},
        {key::PGUP, "pgup"},  {key::LEFT, "left"},  {key::RIGHT, "right"},
        {key::END, "end"},    {key::DOWN, "down"},  {key::PGDN, "pgdn"},
        {key::INS, "insert"}, {key::DEL, "delete"}, {key::F4, "f4"},
        {key::F5, "f5"},      {key::F6, "f6"},      {key::F7, "f7"},
        {key::F8, "f8"},      {key::F9, "f9"},      {key::F10, "f10"},
        {key::F11, "f11"},    {key::F12, "f12"},    {key::BACKSPACE, "backspace"},
    };
    return NAMES;
}

// The two tables run in parallel: the character at an index here has its QEMU name at the same
// index below, as ';' at 4 gives "semicolon". A key added to one needs its entry at the same place
// in the other.
const char* const PUNCTUATION = "-=[];'`\\,./";
const char* const PUNCTUATION_NAMES[] = {"minus",     "equal",      "bracket_left", "bracket_right",
                                         "semicolon", "apostrophe", "grave_accent", "backslash",
                                         "comma",     "dot",        "slash"};

// The word the BIOS stores for a key of the grey block carries E0h where
// interrupt 16h AH=00h then gives 00h.
bool stored_word_gives(uint16_t stored, uint16_t word)
{
    // For the word 4800h both 4800h and 48E0h pass; a word with a nonzero low byte, such as 1C0Dh,
    // must match exactly.
    return stored == word || ((word & 0xFF) == 0 && stored == (word | 0xE0));
}

// One QEMU run and its monitor. connect() has to succeed before memory() or send_key() can work.
// One deadline, set at construction, covers the whole run and not each wait.
class Pc {
public:
    // snapshot=on keeps the guest's writes out of the image file. wait=off lets the guest boot
    // without a monitor client, so the program may be well under way by the time connect()
    // succeeds. The trace option produces the lines that the process's trace reader turns into
    // port accesses.
    Pc(const std::string& qemu, const std::string& image, const fs::path& dir)
        : dir_(dir), process_({qemu,
                               "-nodefaults",
                               "-no-user-config",
                               "-machine",
                               "pc",
                               "-accel",
                               accelerator(),
                               "-m",
                               "16",
                               "-vga",
                               "std",
                               "-display",
                               "none",
                               "-drive",
                               "file=" + image + ",format=raw,if=ide,snapshot=on",
                               "-device",
                               "isa-debug-exit,iobase=" + std::to_string(DEBUG_EXIT_PORT) + ",iosize=1",
                               "-qmp",
                               "unix:" + (dir / "qmp.sock").string() + ",server=on,wait=off",
                               "-trace",
                               "enable=memory_region_ops_*"},
                              dir),
          deadline_(std::chrono::steady_clock::now() + RUN_LIMIT)
    {}

    bool connect()
    {
        // Asking whether QEMU still runs ends the attempt as soon as it exits, for instance on an
        // option it rejects, instead of after the full limit.
        return qmp_.connect(
            dir_ / "qmp.sock", [this] { return process_.running(); }, deadline_);
    }

    // Guest memory through pmemsave to a file of the run's folder (a relative
    // name: the monitor would read "/x" as a division).
    std::optional<std::string> memory(uint32_t address, uint32_t size)
    {
        // QEMU runs with the run's folder as its working directory, so the bare name lands where
        // read_file looks below. Each dump replaces the one before, so calls must not overlap.
        std::string name = "memory.bin";
        if (!qmp_.command(R"({"execute":"pmemsave","arguments":{"val":)" + std::to_string(address) +
                              R"(,"size":)" + std::to_string(size) + R"(,"filename":")" + name + "\"}}",
                          &last_answer_))
            return std::nullopt;
        std::string bytes = read_file(dir_ / name);
        // Callers index into the result without checking, so a short dump is turned into a failure
        // here, with the reason left in last_answer_.
        if (bytes.size() != size) {
            last_answer_ =
                "pmemsave gave " + std::to_string(bytes.size()) + " bytes of " + std::to_string(size);
            return std::nullopt;
        }
        return bytes;
    }

    bool send_key(const std::vector<std::string>& names)
    {
        // All names go into one send-key command, which presses them together: {"shift", "tab"}
        // becomes two qcode entries in a single list. The answer is not kept, so last_answer_ says
        // nothing about a refused key.
        std::string keys;
        for (const std::string& name : names)
            keys += (keys.empty() ? "" : ",") + std::string(R"({"type":"qcode","data":")") + name + "\"}";
        return qmp_.command(R"({"execute":"send-key","arguments":{"keys":[)" + keys +
                            R"(],"hold-time":10}})");
    }

    // The monitor's last answer that was not a success.
    const std::string& last_answer() const { return last_answer_; }
    bool in_time() const { return std::chrono::steady_clock::now() < deadline_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    QemuProcess& process() { return process_; }

private:
    fs::path dir_;
    QemuProcess process_;
    Qmp qmp_;
    std::string last_answer_;
    std::chrono::steady_clock::time_point deadline_;
};

// Little-endian: the bytes 1Eh 00h give 001Eh. The casts to uint8_t stop a byte such as E0h from
// being sign-extended into the high half. The caller makes sure that offset + 1 is inside the
// string.
uint16_t word_at(const std::string& bytes, size_t offset)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1])
                                                                           << 8);
}

// Text for failure messages. The detail byte counts for ENDED and UNANSWERED; the other states
// ignore it.
std::string describe_state(uint8_t state, uint8_t detail)
{
    char text[96];
    switch (state) {
    case NOT_STARTED:
        return "the loader had not started the program";
    case RUNNING:
        return "the program still ran";
    case ENDED:
        std::snprintf(text, sizeof text, "the program had ended with status %d", detail);
        return text;
    case UNANSWERED:
        std::snprintf(text, sizeof text, "the program called DOS (int 21h) AH=%02Xh, which the loader lacks",
                      detail);
        return text;
    case NO_PROGRAM:
        return "the loader could not read the program from the disk";
    default:
        std::snprintf(text, sizeof text, "the loader's state byte read %d", state);
        return text;
    }
}

// Expects the 4000 bytes of an 80 by 25 page, character and attribute for each cell, and at least
// 18 bytes from BIOS_CURSOR on.
dos::FinalScreen screen_of(const std::string& cells, const std::string& cursor)
{
    dos::FinalScreen screen;
    std::copy(cells.begin(), cells.end(), screen.cells.begin());
    // As the VGA shows it: the adapter's cursor is at cell row * 80 + column,
    // off the page from cell 2000 on; bit 5 of the start line turns it off,
    // and a start line below the end line shows nothing.
    int cell = static_cast<uint8_t>(cursor[1]) * 80 + static_cast<uint8_t>(cursor[0]);
    // The dump starts at 0x450, so 0x460 and 0x461 are at indexes 16 and 17.
    uint8_t end = static_cast<uint8_t>(cursor[16]);
    uint8_t start = static_cast<uint8_t>(cursor[17]);
    // Going through the cell number folds a column past 79 into the next row: row 3, column 85 is
    // cell 325, hence row 4, column 5. Row 24, column 79 is cell 1999, the last that can be
    // visible.
    screen.cursor_row = cell / 80;
    screen.cursor_column = cell % 80;
    screen.cursor_visible = (start & 0x20) == 0 && start <= end && cell < 2000;
    screen.cursor_known = true;
    return screen;
}

}  // namespace

std::optional<std::string> find_qemu()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The name is the outer loop, so the x86_64 binary in a late directory wins over the i386 one
    // in an early directory.
    for (const char* name : {"qemu-system-x86_64", "qemu-system-i386"}) {
        size_t start = 0;
        for (;;) {
            size_t end = dirs.find(':', start);
            // For the last entry end is npos, and the huge count makes substr take the rest of the
            // string. Empty entries are skipped, not read as the current directory.
            std::string dir = dirs.substr(start, end - start);
            if (!dir.empty() && executable(fs::path(dir) / name))
                return (fs::path(dir) / name).string();
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::string accelerator()
{
    // Opening the device, rather than testing that it exists, also catches a user without the
    // rights to it.
    auto kvm_opens = [] {
        int fd = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    // A choice of kvm skips the real-mode check below but still falls back to tcg when the device
    // does not open. Any other non-empty value means tcg, and an empty one counts as unset.
    if (const char* chosen = std::getenv("PXB_QEMU_ACCEL"); chosen != nullptr && *chosen != '\0')
        return std::string(chosen) == "kvm" && kvm_opens() ? "kvm" : "tcg";
    // Real-mode code runs on the processor itself with AMD's SVM or Intel's
    // unrestricted guests; other KVMs (nested, paravirtual) emulate it
    // instruction by instruction, slower than TCG and without the x87.
    std::string unrestricted = read_file("/sys/module/kvm_intel/parameters/unrestricted_guest");
    bool real_mode_native =
        fs::exists("/sys/module/kvm_amd") || unrestricted.starts_with("Y") || unrestricted.starts_with("1");
    return real_mode_native && kvm_opens() ? "kvm" : "tcg";
}

std::optional<std::vector<std::string>> qemu_key_names(uint16_t word)
{
    using Names = std::vector<std::string>;
    if (auto found = named_keys().find(word); found != named_keys().end())
        return Names{found->second};
    if (word == dos::key::SHIFT_TAB)
        return Names{"shift", "tab"};
    char c = static_cast<char>(word & 0xFF);
    // The low byte only suggests a candidate: character(c) must equal the whole word, scan code
    // included, so the same character from another key is not taken for this one.
    if (((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) && dos::key::character(c) == word)
        return Names{std::string(1, c)};
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        if (dos::key::alt(letter) == word)
            return Names{"alt", std::string(1, letter)};
        if (dos::key::ctrl(letter) == word)
            return Names{"ctrl", std::string(1, letter)};
    }
    for (const char* p = PUNCTUATION; *p != '\0'; ++p) {
        if (dos::key::punctuation(*p) == word)
            return Names{PUNCTUATION_NAMES[p - PUNCTUATION]};
    }
    // run_on_pc reports a word without a name as a failed run before it sends that key.
    return std::nullopt;
}

// Every early return goes through failed(), which leaves finished false; only the last lines set
// it.
PcRun run_on_pc(const std::string& qemu, const std::string& image, const std::vector<uint16_t>& keys,
                bool as_asked)
{
    PcRun run;
    TempDir dir("seabios", "PXB_SEABIOS_KEEP");
    std::string where = " (set PXB_SEABIOS_KEEP=1 to keep " + dir.path().string() + ")";
    // Declared after dir, so it is destroyed first: QEMU is gone before its folder is dealt with.
    Pc pc(qemu, image, dir.path());
    auto failed = [&](const std::string& why) {
        run.failure = why + where;
        // The messages are collected only once QEMU has exited, since finish() waits for the end
        // of its output and would block on a live process.
        if (!pc.process().running()) {
            pc.process().trace().finish();
            run.failure += "; QEMU has exited, saying:\n" + pc.process().trace().messages();
        }
        return run;
    };
    if (!pc.connect())
        return failed("no QEMU monitor on " + (dir.path() / "qmp.sock").string());

    auto state = [&]() -> std::optional<std::pair<uint8_t, uint8_t>> {
        std::optional<std::string> bytes = pc.memory(RUN_STATE_ADDRESS, 2);
        if (!bytes)
            return std::nullopt;
        return std::pair{static_cast<uint8_t>((*bytes)[0]), static_cast<uint8_t>((*bytes)[1])};
    };
    // Waits while the loader's state is `from`; the state it moved to.
    auto wait_state_leaves = [&](uint8_t from) -> std::optional<std::pair<uint8_t, uint8_t>> {
        while (pc.in_time()) {
            auto now = state();
            if (!now || now->first != from)
                return now;
            std::this_thread::sleep_for(POLL);
        }
        // One last look after the deadline: the caller then gets the unchanged state and can
        // describe it, as in "the program still ran".
        return state();
    };

    // A program without keys may have ended already.
    auto started = wait_state_leaves(NOT_STARTED);
    if (!started || (started->first != RUNNING && started->first != ENDED))
        return failed(started ? describe_state(started->first, started->second)
                              : "the monitor failed: " + pc.last_answer());

    for (size_t i = 0; i < keys.size(); ++i) {
        std::optional<std::vector<std::string>> names = qemu_key_names(keys[i]);
        if (!names)
            return failed("no QEMU key for the BIOS word " + std::to_string(keys[i]));
        std::string name;
        for (const std::string& n : *names)
            name += (name.empty() ? "" : "+") + n;
        // One key at a time, each once the program has taken the one before
        // (as_asked: once it asks for this one).
        std::optional<std::string> keyboard;
        bool ended_early = false;
        for (;;) {
            auto now = state();
            keyboard = pc.memory(BIOS_KEYBOARD, 36);
            // Without as_asked the count plays no part, and two zero bytes stand in to spare a
            // monitor round trip.
            std::optional<std::string> asks =
                as_asked ? pc.memory(KEY_ASKS_ADDRESS, 2) : std::string(2, '\0');
            if (!now || !keyboard || !asks)
                return failed("the monitor failed: " + pc.last_answer());
            // Ending before all keys are asked for is a normal outcome here; without as_asked the
            // next test makes it a failure.
            if (as_asked && now->first == ENDED) {
                ended_early = true;
                break;
            }
            if (now->first != RUNNING)
                return failed(describe_state(now->first, now->second) + " before key " +
                              std::to_string(i + 1) + " of " + std::to_string(keys.size()));
            // The count includes the ask for this key: the third key, i = 2, waits for a count of
            // at least 3.
            bool asked = !as_asked || word_at(*asks, 0) > i;
            // Head equal to tail means an empty buffer: the key before has been taken.
            if (asked && word_at(*keyboard, 0) == word_at(*keyboard, 2))
                break;
            if (!pc.in_time())
                return failed("the program did not take key " + std::to_string(i) + " of " +
                              std::to_string(keys.size()));
            std::this_thread::sleep_for(POLL);
        }
        if (ended_early)
            break;
        if (as_asked) {
            // The copy stays as it is while we read it: the loader makes the next one only after
            // the program has taken a key, and this key has not been sent yet.
            std::optional<std::string> shown = pc.memory(KEY_SCREEN_ADDRESS, 4000);
            if (!shown)
                return failed("the screen of an ask could not be read");
            run.key_screens.push_back(*shown);
            run.keys_asked = i + 1;
        }
        uint16_t tail = word_at(*keyboard, 2);
        // The sixteen slots lie at 1Eh, 20h and so on to 3Ch. The check also keeps the index into
        // the 36-byte dump in range further down.
        if (tail < 0x1E || tail > 0x3C)
            return failed("the BIOS keyboard buffer is not where it is on a PC");
        if (!pc.send_key(*names))
            return failed("QEMU refused the key " + name);
        // Watches the tail and not whether the buffer is filled: the program may take the key
        // between two looks, which makes head equal tail again, but the tail has still moved.
        while (word_at(*keyboard, 2) == tail) {
            if (!pc.in_time())
                return failed("the key " + name + " did not reach the BIOS keyboard buffer");
            std::this_thread::sleep_for(POLL);
            keyboard = pc.memory(BIOS_KEYBOARD, 36);
            if (!keyboard)
                return failed("the monitor failed: " + pc.last_answer());
        }
        // The new word is in the slot the old tail pointed to, and taking it does not erase it. A
        // tail of 20h gives offset 6 of the dump, address 420h; the highest, 3Ch, gives 34, the
        // last word read.
        uint16_t stored = word_at(*keyboard, 4 + (tail - 0x1E));
        if (!stored_word_gives(stored, keys[i])) {
            char text[96];
            std::snprintf(text, sizeof text, "the key %s gave the BIOS word %04X, not %04X", name.c_str(),
                          stored, keys[i]);
            return failed(text);
        }
    }

    auto ended = wait_state_leaves(RUNNING);
    if (!ended || ended->first != ENDED)
        return failed(ended ? describe_state(ended->first, ended->second)
                            : "the monitor failed: " + pc.last_answer());
    // Screen and cursor must be read before the next key, because that key lets the loader end
    // QEMU and the guest's memory goes with it.
    std::optional<std::string> cells = pc.memory(VIDEO_MEMORY, 4000);
    std::optional<std::string> cursor = pc.memory(BIOS_CURSOR, 18);
    if (!cells || !cursor)
        return failed("the screen could not be read");
    run.screen = screen_of(*cells, *cursor);

    // The loader then writes the status to isa-debug-exit, and QEMU ends with
    // (status << 1) | 1, at times before the monitor has answered the key.
    pc.send_key({"spc"});
    std::optional<int> status = pc.process().wait_exit(pc.deadline());
    if (!status)
        return failed("QEMU did not exit after the program's end");
    pc.process().trace().finish();
    // The status comes from the trace because QEMU's own exit status loses the top bit: 42 gives
    // 85, but 200 gives 401, cut to 145, the same as 72 would.
    std::optional<uint8_t> written = pc.process().trace().debug_exit_value();
    if (!written)
        return failed("no write to isa-debug-exit in QEMU's trace; QEMU said:\n" +
                      pc.process().trace().messages());
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != ((*written << 1 | 1) & 0xFF))
        return failed("QEMU's exit status does not match the byte written to isa-debug-exit");
    // The detail byte read from memory earlier has to agree with the byte written to the port.
    if (*written != ended->second)
        return failed("the loader wrote another status to isa-debug-exit than it ended with");
    run.exit_status = *written;
    run.trace = dos::canonical_trace(pc.process().trace().accesses(), &run.key_marks);
    run.finished = true;
    return run;
}

}  // namespace pxb::seabios
