// SPDX-License-Identifier: MIT
#include "dos_suite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "sim_card.h"
#include "sim_cleanup.h"
#include "suite_files.h"

// POSIX leaves the declaration of this variable to the program. run_command() copies the inherited
// environment from it.
extern char** environ;

namespace fs = std::filesystem;

namespace pxb::dos {

namespace {

// A program that waits for a key it never gets runs until this ends it.
const char DOSBOX_TIMEOUT_SECONDS[] = "120";

// Switches off sound, joystick, serial ports and networking, which the tests do not use. The
// autoexec section stays empty because launch() passes its commands with -c.
const char DOSBOX_CONF[] =
    "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
    "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
    "[render]\nframeskip=0\n"
    "[cpu]\ncore=normal\ncputype=auto\ncycles=max\n"
    "[mixer]\nnosound=true\n"
    "[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\n"
    "[gus]\ngus=false\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[joystick]\njoysticktype=none\n"
    "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
    "[dos]\nxms=true\nems=true\numb=true\nkeyboardlayout=none\n"
    "[ipx]\nipx=false\n"
    "[autoexec]\n";

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the caller starts a program that reads it. Binary mode keeps the bytes as given.
void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the command with extra environment variables and its output in a
// file; its exit status, or -1.
int run_command(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                const fs::path& log)
{
    // The extra variables go in first, then each inherited one that they do not replace, so no
    // overridden name appears twice.
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        // The name is compared together with its "=", so HOME=/tmp/x replaces an inherited HOME
        // but leaves a variable such as HOMEDIR alone.
        bool overridden = std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& x) {
            return x.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!overridden)
            env_text.push_back(entry);
    }
    // The pointers refer into the strings of env_text, so they may be collected only once that
    // vector has stopped growing. Both pointer arrays must end with a null pointer.
    std::vector<char*> envp;
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input the child cannot take keys from the terminal the tests run in.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must come after descriptor 1 is opened on the log: it copies that descriptor, so errors land
    // in the same file as normal output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so EINTR means wait again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child killed by a signal has no exit status and gives -1, the same as one that could not
    // be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Four upper-case digits with leading zeros, the form the KEYIN command line gets: the word for q,
// 0x1071, becomes "1071".
std::string hex_word(uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", word);
    return text;
}

// The exit status through `if errorlevel N` (true for N or more), from the
// highest down; each branch writes its number.
std::string errorlevel_ladder()
{
    std::string tests;
    std::string branches;
    // The tests must run downwards because each is also true for higher values. For status 3,
    // those for 255 to 4 fail and the one for 3 jumps to s3; upwards, every non-zero status would
    // stop at 1.
    for (int n = 255; n >= 1; --n) {
        tests += "if errorlevel " + std::to_string(n) + " goto s" + std::to_string(n) + "\r\n";
        branches +=
            ":s" + std::to_string(n) + "\r\necho " + std::to_string(n) + "> STATUS.TXT\r\ngoto saved\r\n";
    }
    // Status 0 passes none of the tests and falls through to the first echo. Every path then meets
    // at :saved, where the caller's batch goes on.
    return tests + "echo 0> STATUS.TXT\r\ngoto saved\r\n" + branches + ":saved\r\n";
}

// The status is that of the timeout command around DOSBox. The DOS program's own status comes
// through STATUS.TXT instead.
struct DosBoxRun {
    int status;
    std::string log;
};

// Runs the batch in DOSBox with dir mounted as drive C, so files the DOS programs write there can
// be read from dir afterwards.
DosBoxRun launch(const DosBox& dosbox, const fs::path& dir, const std::string& batch)
{
    write_file(dir / "TEST.BAT", batch);
    write_file(dir / "dosbox.conf", DOSBOX_CONF);
    // timeout sends its first signal after the limit and, through -k 5, a kill five seconds later
    // if DOSBox is still there. run_in_dosbox() recognizes both endings by their status.
    std::vector<std::string> argv = {"timeout",
                                     "-k",
                                     "5",
                                     DOSBOX_TIMEOUT_SECONDS,
                                     dosbox.command,
                                     "-conf",
                                     (dir / "dosbox.conf").string(),
                                     "-c",
                                     "mount c " + dir.string(),
                                     "-c",
                                     "c:",
                                     "-c",
                                     "call TEST.BAT",
                                     "-c",
                                     "exit"};
    // The dummy drivers let DOSBox run without a display or sound device, and a HOME inside dir
    // keeps the user's own DOSBox settings out of the run.
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.string()};
    int status = run_command(argv, env, dir / "dosbox.log");
    return {status, read_file(dir / "dosbox.log")};
}

// The DOS build's programs are in bin/; its test programs, traced twins and
// tools in test/.
fs::path dos_program(const std::string& dos_name, bool traced)
{
    if (traced)
        return fs::path(PXB_DOS_TEST_DIR) / "traced" / (dos_name + ".COM");
    fs::path program = fs::path(PXB_DOS_BIN_DIR) / (dos_name + ".COM");
    // Falls back to the test directory without checking that the file exists there; a wrong name
    // is reported when copy_into() fails.
    return fs::exists(program) ? program : fs::path(PXB_DOS_TEST_DIR) / (dos_name + ".COM");
}

fs::path dos_tool(const std::string& dos_name)
{
    return fs::path(PXB_DOS_TEST_DIR) / "tools" / (dos_name + ".COM");
}

// Returns true on success and touches *failure only on an error, so calls chained with || stop at
// the first file that cannot be copied and keep its message.
bool copy_into(const fs::path& from, const fs::path& dir, std::string* failure)
{
    std::error_code error;
    fs::copy_file(from, dir / from.filename(), fs::copy_options::overwrite_existing, error);
    if (error)
        *failure = "cannot copy " + from.string() + ": " + error.message();
    return !error;
}

std::optional<FinalScreen> parse_screen_file(const std::string& bytes)
{
    // The file holds 2000 cells of two bytes each, then the cursor's row, column, start line and
    // end line. Any other size counts as no screen.
    if (bytes.size() != 4004)
        return std::nullopt;
    FinalScreen screen;
    std::copy_n(bytes.begin(), 4000, screen.cells.begin());
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // The BIOS keeps the row and column as set; the adapter's cursor is at
    // cell row * 80 + column, and from cell 2000 on it is off the page.
    int cell = byte(4000) * 80 + byte(4001);
    // Brings a column beyond 79 back to where the adapter shows it: row 10, column 85 is cell 885,
    // which is row 11, column 5.
    screen.cursor_row = cell / 80;
    screen.cursor_column = cell % 80;
    uint8_t start = byte(4002);
    uint8_t end = byte(4003);
    // As the VGA shows it: bit 5 of the start line turns the cursor off, a
    // start line below the end line shows nothing.
    screen.cursor_visible = (start & 0x20) == 0 && start <= end && cell < 2000;
    screen.cursor_known = true;
    return screen;
}

// Turns a BIOS key word into the harness's named key. The Space returned for an unlisted word is
// only a filler, so the caller must look at *known first.
e2e::Key linux_key(uint16_t word, bool* known)
{
    static const std::map<uint16_t, e2e::Key> KEYS = {
        {key::ESC, e2e::Key::Esc},     {key::TAB, e2e::Key::Tab},   {key::ENTER, e2e::Key::Enter},
        {key::SPACE, e2e::Key::Space}, {key::F1, e2e::Key::F1},     {key::F2, e2e::Key::F2},
        {key::F3, e2e::Key::F3},       {key::HOME, e2e::Key::Home}, {key::UP, e2e::Key::Up},
        {key::PGUP, e2e::Key::PgUp},   {key::LEFT, e2e::Key::Left}, {key::RIGHT, e2e::Key::Right},
        {key::END, e2e::Key::End},     {key::DOWN, e2e::Key::Down}, {key::PGDN, e2e::Key::PgDn},
        {key::INS, e2e::Key::Ins},     {key::DEL, e2e::Key::Del},   {key::F4, e2e::Key::F4},
        {key::F5, e2e::Key::F5},       {key::F6, e2e::Key::F6},     {key::F7, e2e::Key::F7},
        {key::F8, e2e::Key::F8},       {key::F9, e2e::Key::F9},     {key::F10, e2e::Key::F10},
        {key::F11, e2e::Key::F11},     {key::F12, e2e::Key::F12},   {key::BACKSPACE, e2e::Key::Backspace},
    };
    auto found = KEYS.find(word);
    *known = found != KEYS.end();
    return *known ? found->second : e2e::Key::Space;
}

// Each string and the scan code array after it are parallel: the character at index i has the scan
// code at index i. A change to one needs the same change to the other.
const char* const MAIN_ROW = "1234567890";
const uint8_t MAIN_ROW_SCANS[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
// Lower-case only, in keyboard order. The scan codes jump between the rows, from 0x19 for p to
// 0x1E for a and from 0x26 for l to 0x2C for z.
const char* const LETTERS = "qwertyuiopasdfghjklzxcvbnm";
const uint8_t LETTER_SCANS[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20,
                                0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
// The main keyboard's punctuation, unshifted, and its scan codes.
const char* const PUNCTUATION = "-=[];'`\\,./";
const uint8_t PUNCTUATION_SCANS[] = {0x0C, 0x0D, 0x1A, 0x1B, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};

// What a terminal sends for a key without a name in the harness: Shift+Tab,
// Alt with a letter (ESC and the letter), a control character, a character.
std::string terminal_bytes(uint16_t word)
{
    // A key word carries the character in its low byte and the scan code in its high byte.
    uint8_t character = static_cast<uint8_t>(word & 0xFF);
    uint8_t scan = static_cast<uint8_t>(word >> 8);
    if (word == key::SHIFT_TAB)
        return "\033[Z";
    // Alt with a letter has no character, so the letter is found by its scan code: 0x1000 matches
    // index 0 and gives ESC followed by q.
    if (character == 0) {
        for (size_t i = 0; i < sizeof LETTER_SCANS; ++i) {
            if (LETTER_SCANS[i] == scan)
                return std::string("\033") + LETTERS[i];
        }
    }
    // Control characters need no case of their own: Ctrl+C is 0x2E03, and its low byte 0x03 is
    // what a terminal sends.
    return std::string(1, static_cast<char>(character));
}

// Reads the simulated card's log as the program runs: the ring holds 4096
// accesses, and a program that polls its inputs fills it in moments, so the
// keys are typed no faster than this reader keeps up (wait_caught_up).
class LogDrainer {
public:
    // The initializers run in the order the members are declared. card_ is therefore opened with
    // the name before the thread's lambda moves it away.
    explicit LogDrainer(std::string card)
        : card_(sim::Card::open(card)),
          thread_([this, card = std::move(card)](std::stop_token stop) { drain(card, stop); })
    {}
    // Waits until every access logged so far has been read (false only when
    // the reader never gets there, a guard against a hung test).
    bool wait_caught_up()
    {
        // Takes the newest number once, so accesses logged during the wait do not prolong it. With
        // newest 57 it returns when next_ has reached 58.
        uint64_t newest = card_.log_tail(0).newest_seq;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (next_.load() <= newest) {
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }
    // Joins the thread before touching accesses_ and skipped_, which have no lock of their own.
    // Call it once only: it moves the records out, and a joined thread cannot be joined again.
    std::vector<PortAccessRecord> finish(uint64_t* skipped)
    {
        thread_.request_stop();
        thread_.join();
        *skipped = skipped_;
        return std::move(accesses_);
    }

private:
    void drain(const std::string& card_name, const std::stop_token& stop)
    {
        // The thread opens the card for itself, while card_ serves wait_caught_up() on the test's
        // thread.
        sim::Card card = sim::Card::open(card_name);
        uint64_t next = 1;
        for (bool last = false; !last;) {
            // The stop flag is read before the log, so after a stop request there is still one
            // more pass, which picks up what was logged since the previous one.
            last = stop.stop_requested();
            sim::LogSlice slice = card.log_from(next);
            for (const sim::LogEntry& e : slice.entries)
                accesses_.push_back({e.write, e.port, e.value});
            // Counts the accesses that the ring had already overwritten. run_on_linux() rejects
            // the whole trace if there were any.
            skipped_ += slice.skipped;
            next = slice.next_seq;
            // Published only after the entries are stored, so a number seen here by
            // wait_caught_up() means that everything before it is already in accesses_.
            next_.store(next);
            if (!last)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    sim::Card card_;
    std::vector<PortAccessRecord> accesses_;
    uint64_t skipped_ = 0;
    std::atomic<uint64_t> next_{1};
    // Declared last so that the thread starts after the members it uses exist. It is also
    // destroyed first, and a jthread then stops and joins before those members go away.
    std::jthread thread_;
};

}  // namespace

// Builds the word the BIOS gives for an unshifted digit or letter: '1' is 0x0231 and 'q' is
// 0x1071. Capitals and other characters throw.
uint16_t key::character(char c)
{
    // strchr also finds the terminating zero of the string, so a null character has to be excluded
    // separately or it would index past the scan codes.
    if (const char* p = std::strchr(MAIN_ROW, c); p != nullptr && c != '\0')
        return static_cast<uint16_t>(MAIN_ROW_SCANS[p - MAIN_ROW] << 8 | static_cast<uint8_t>(c));
    if (const char* p = std::strchr(LETTERS, c); p != nullptr && c != '\0')
        return static_cast<uint16_t>(LETTER_SCANS[p - LETTERS] << 8 | static_cast<uint8_t>(c));
    throw std::invalid_argument(std::string("no key for character ") + c);
}

// Keeps the scan code and clears the character, as the BIOS does for Alt with a letter: 'q' goes
// from 0x1071 to 0x1000.
uint16_t key::alt(char letter)
{
    return static_cast<uint16_t>(character(letter) & 0xFF00);
}

// Keeps the letter's scan code and puts its place in the alphabet into the low byte: 'c' goes from
// 0x2E63 to 0x2E03. The letter must be lower-case.
uint16_t key::ctrl(char letter)
{
    return static_cast<uint16_t>((character(letter) & 0xFF00) | (letter - 'a' + 1));
}

// Kept apart from character(), which throws for these keys. '-' gives 0x0C2D.
uint16_t key::punctuation(char c)
{
    const char* p = std::strchr(PUNCTUATION, c);
    if (p == nullptr || c == '\0')
        throw std::invalid_argument(std::string("no key for character ") + c);
    return static_cast<uint16_t>(PUNCTUATION_SCANS[p - PUNCTUATION] << 8 | static_cast<uint8_t>(c));
}

// Cuts a file of consecutive 80 by 25 screens into 4000-byte pieces. An incomplete piece at the
// end is dropped, so 9000 bytes give two screens.
std::vector<std::string> split_screens(const std::string& bytes)
{
    std::vector<std::string> screens;
    for (size_t at = 0; at + 4000 <= bytes.size(); at += 4000)
        screens.push_back(bytes.substr(at, 4000));
    return screens;
}

std::vector<uint16_t> repeated(uint16_t key, int count)
{
    return std::vector<uint16_t>(static_cast<size_t>(count), key);
}

// Takes its left side by value, so key sequences can be chained with + without changing the
// originals.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reduces a log to what two runs can be compared by. How often a program polls depends on its
// speed, so a read with the same port and value as one since the last write is dropped; a changed
// value is kept.
PortTrace canonical_trace(const std::vector<PortAccessRecord>& accesses, std::vector<size_t>* key_marks)
{
    PortTrace trace;
    std::set<std::pair<uint16_t, uint8_t>> reads_since_write;
    for (const PortAccessRecord& a : accesses) {
        // A key mark is not an access. Its position is stored as the number of trace lines before
        // it, and it does not reset the set of reads.
        if (!a.write && a.port == KEY_MARK) {
            if (key_marks != nullptr)
                key_marks->push_back(trace.size());
            continue;
        }
        // insert() reports false for a pair already in the set. For R 2CF 34, R 2CF 34, W 2CD 00,
        // R 2CF 34 only the second read goes, because the write empties the set.
        if (!a.write && !reads_since_write.insert({a.port, a.value}).second)
            continue;
        if (a.write)
            reads_since_write.clear();
        char line[16];
        std::snprintf(line, sizeof line, "%c %03X %02X", a.write ? 'W' : 'R', a.port, a.value);
        trace.push_back(line);
    }
    return trace;
}

// Reads lines such as "R 2CE 12", or "K" for a key mark, and passes them through
// canonical_trace(), so both builds' traces are reduced by the same rules.
PortTrace parse_trace_file(const std::string& text, std::vector<size_t>* key_marks)
{
    std::vector<PortAccessRecord> accesses;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        char direction = 0;
        unsigned port = 0;
        unsigned value = 0;
        // An unreadable line is entered as a write because canonical_trace() may drop reads but
        // keeps every write.
        if (line == "K")
            accesses.push_back({false, KEY_MARK, 0});
        else if (std::sscanf(line.c_str(), "%c %x %x", &direction, &port, &value) == 3 &&
                 (direction == 'R' || direction == 'W'))
            accesses.push_back({direction == 'W', static_cast<uint16_t>(port), static_cast<uint8_t>(value)});
        else
            accesses.push_back({true, 0xFFFF, 0});  // shows up in any comparison
    }
    PortTrace trace = canonical_trace(accesses, key_marks);
    // The replacement has to wait until here, since canonical_trace() takes records and not text.
    // The marker comes out of it as "W FFFF 00".
    for (std::string& line : trace) {
        if (line.starts_with("W FFFF"))
            line = "unreadable line in PORTS.TRC";
    }
    return trace;
}

// Takes the first executable dosbox along PATH, as a shell would, but skips empty entries. If PATH
// is unset, /usr/bin and /bin are searched.
std::optional<DosBox> system_dosbox()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path candidate = fs::path(dir) / "dosbox";
        if (!dir.empty() && executable(candidate))
            return DosBox{candidate.string(), "Debian's dosbox"};
    }
    return std::nullopt;
}

std::optional<DosBox> i386_dosbox()
{
    std::vector<std::string> candidates;
    // The environment variable is tried first but is not binding: if it names nothing executable,
    // the search goes on with the built-in list, separated by '|'.
    if (const char* chosen = std::getenv("PXB_DOSBOX_I386"); chosen != nullptr && *chosen != '\0')
        candidates.push_back(chosen);
    std::istringstream known(PXB_I386_DOSBOX_CANDIDATES);
    for (std::string c; std::getline(known, c, '|');)
        candidates.push_back(c);
    for (const std::string& c : candidates) {
        if (executable(c))
            return DosBox{c, "the i386 dosbox at " + c};
    }
    return std::nullopt;
}

// Runs one program in a directory of its own and collects the files it leaves. finished stays
// false on each early return, and failure then holds the reason.
RunResult run_in_dosbox(const DosBox& dosbox, const std::string& program, Build build,
                        const std::vector<uint16_t>& keys, bool capture_stdout, const std::string& arguments)
{
    RunResult result;
    TempDir dir("dos", "PXB_DOS_KEEP");
    std::string dos_name = program;
    std::transform(dos_name.begin(), dos_name.end(), dos_name.begin(), ::toupper);
    fs::path com = dos_program(dos_name, build == Build::test);
    // Each || stops at the first copy that fails, so result.failure names that file and DOSBox is
    // not started.
    if (!copy_into(com, dir.path(), &result.failure) ||
        !copy_into(dos_tool("KEYIN"), dir.path(), &result.failure) ||
        !copy_into(dos_tool("SCRSAVE"), dir.path(), &result.failure))
        return result;

    std::string batch = "@echo off\r\n";
    // The test build gets its keys in a file of words, low byte first: 0x1071 is written as 71 10.
    // This way the number of keys is not bound by the BIOS buffer.
    if (build == Build::test) {
        std::string words;
        for (uint16_t k : keys) {
            words += static_cast<char>(k & 0xFF);
            words += static_cast<char>(k >> 8);
        }
        write_file(dir.path() / "KEYS.BIN", words);
    } else if (!keys.empty()) {
        if (keys.size() > 15) {
            result.failure = "the BIOS keyboard buffer holds 15 keys; use the test build for more";
            return result;
        }
        // KEYIN puts the keys into the BIOS buffer before the program starts, so they are all
        // typed ahead. If it fails, the batch skips the program and leaves FAILED.TXT.
        batch += "KEYIN";
        for (uint16_t k : keys)
            batch += " " + hex_word(k);
        batch += "\r\nif errorlevel 1 goto keyin\r\n";
    }
    // The ladder must follow the program directly, before another command can change errorlevel.
    // SCRSAVE comes after it, and the goto then jumps over the KEYIN failure branch.
    batch += dos_name + (arguments.empty() ? "" : " " + arguments) + (capture_stdout ? " > OUT.TXT" : "") +
             "\r\n" + errorlevel_ladder() + "SCRSAVE SCREEN.BIN\r\ngoto end\r\n";
    batch += ":keyin\r\necho KEYIN failed> FAILED.TXT\r\n:end\r\n";

    DosBoxRun run = launch(dosbox, dir.path(), batch);
    std::string where = " (" + dosbox.name + "; set PXB_DOS_KEEP=1 to keep " + dir.path().string() + ")";
    // Checked before the missing files below, because a KEYIN failure also leaves no screen or
    // status and would otherwise get the less exact message.
    if (fs::exists(dir.path() / "FAILED.TXT")) {
        result.failure = "KEYIN could not put the keys into the BIOS buffer" + where;
        return result;
    }
    // timeout returns 124 when the limit ended the command, and 137 (128 + 9) when the kill signal
    // was needed.
    if (run.status == 124 || run.status == 137) {
        result.failure = "DOSBox was stopped after " + std::string(DOSBOX_TIMEOUT_SECONDS) +
                         " s: the program still waited (for a key?)" + where;
        return result;
    }
    std::optional<FinalScreen> screen = parse_screen_file(read_file(dir.path() / "SCREEN.BIN"));
    std::string status = read_file(dir.path() / "STATUS.TXT");
    // All three are required: DOSBox can end normally although the program never got as far as
    // SCRSAVE or the ladder.
    if (run.status != 0 || !screen || status.empty()) {
        result.failure = "DOSBox ended with status " + std::to_string(run.status) +
                         " without a screen or exit status" + where + "; its log:\n" + run.log;
        return result;
    }
    result.finished = true;
    result.exit_status = std::atoi(status.c_str());
    result.screen = *screen;
    // The port trace and the screens at each key are read for the test build only; for the other
    // build these fields stay empty.
    if (build == Build::test) {
        result.trace = parse_trace_file(read_file(dir.path() / "PORTS.TRC"), &result.key_marks);
        result.key_screens = split_screens(read_file(dir.path() / "KEYSCR.BIN"));
    }
    if (capture_stdout)
        result.output = read_file(dir.path() / "OUT.TXT");
    return result;
}

// Runs a tool without arguments or keys and returns what it printed. Only DOSBox's own status is
// checked, and an empty OUT.TXT is still a valid result.
std::optional<std::string> tool_output_in_dosbox(const DosBox& dosbox, const std::string& tool,
                                                 std::string* failure)
{
    TempDir dir("dos", "PXB_DOS_KEEP");
    if (!copy_into(dos_tool(tool), dir.path(), failure))
        return std::nullopt;
    DosBoxRun run = launch(dosbox, dir.path(), "@echo off\r\n" + tool + " > OUT.TXT\r\n");
    if (run.status != 0 || !fs::exists(dir.path() / "OUT.TXT")) {
        *failure = "DOSBox ended with status " + std::to_string(run.status) + "; its log:\n" + run.log;
        return std::nullopt;
    }
    return read_file(dir.path() / "OUT.TXT");
}

// The Linux side of run_in_dosbox(): the same key words go to a program in a terminal, with a
// simulated card in place of the port trace file. Paths that set failure leave finished false.
RunResult run_on_linux(const std::string& program, const std::vector<uint16_t>& keys, LinuxOptions options)
{
    RunResult result;
    TempDir dir("linux", "PXB_DOS_KEEP");
    fs::path dump = dir.path() / "screen.bin";
    const e2e::TestCard guard("dos");
    const std::string& card = guard.name();
    // The card is prepared before the program starts, so its first access already meets either an
    // absent card or inputs that are all set.
    if (options.empty_bus)
        sim::Card::open(card).add_fault(sim::Fault{sim::FaultKind::absent});
    else
        sim::Card::open(card).set_switches(0xFFFF);

    e2e::Options term_options;
    term_options.card = card;
    term_options.args = options.args;
    term_options.env = {{"PXB7342_SCREEN_DUMP", dump.string()}};
    fs::path key_screens = dir.path() / "key-screens.bin";
    if (options.key_screens)
        term_options.env.push_back({"PXB7342_KEY_SCREENS", key_screens.string()});
    // Started before the terminal below, so the log is being read from the program's first access
    // on.
    LogDrainer drainer(card);
    uint64_t skipped = 0;
    // The result with the trace, once the program has ended.
    auto with_trace = [&]() {
        std::vector<PortAccessRecord> accesses = drainer.finish(&skipped);
        if (skipped != 0) {
            // Not a difference of the program: the trace itself is incomplete.
            result.failure = "the card's log ring overran: " + std::to_string(skipped) +
                             " accesses were overwritten before they were read";
            return result;
        }
        result.trace = canonical_trace(accesses);
        result.finished = true;
        return result;
    };
    {
        e2e::Terminal term(e2e::program_path(program), term_options);
        if (!term.wait_stable()) {
            result.failure = "the Linux build showed no steady first screen";
            drainer.finish(&skipped);
            return result;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            uint16_t k = keys[i];
            bool last = i + 1 == keys.size();
            // With the screens of the asks, each key goes in once the program
            // asks for it, and none once it has ended: keys left over would
            // meet the terminal's echo after the program.
            if (options.key_screens) {
                // The host's file grows by 4000 bytes for each key the program asks for, so the
                // third key (i = 2) waits for 12000 bytes. The error code covers a file that does
                // not exist yet.
                auto asked = [&] {
                    std::error_code error;
                    auto size = fs::file_size(key_screens, error);
                    return !error && size >= (i + 1) * 4000;
                };
                // Asks once more after the wait has given up, because the file may have grown just
                // after the last check. If it has not and the program has ended, the remaining
                // keys are not sent.
                if (!term.wait_for([&](const e2e::Screen&) { return asked(); }) && !asked()) {
                    if (!term.running())
                        break;
                    // A key the host never passed on, or a program that hangs.
                    result.failure = "the Linux build, still running, did not ask for key " +
                                     std::to_string(i + 1) + " of " + std::to_string(keys.size()) +
                                     " (the key before it: word " + hex_word(i > 0 ? keys[i - 1] : 0) +
                                     ")\n" + term.screen().dump();
                    drainer.finish(&skipped);
                    return result;
                }
            }
            // Takes the cursor while the program still waits, since ending may change it. Setting
            // cursor_known keeps the final screen below from replacing it.
            if (last && options.cursor_before_last_key) {
                term.wait_stable();
                e2e::Screen shown = term.screen();
                result.screen.cursor_row = shown.cursor_row;
                result.screen.cursor_column = shown.cursor_col;
                result.screen.cursor_visible = shown.cursor_visible;
                result.screen.cursor_known = true;
            }
            // Each key sets off a burst of input polls: the next waits
            // until the log has been read, however loaded the machine.
            if (!drainer.wait_caught_up()) {
                result.failure = "the reader of the card's log fell behind for good";
                drainer.finish(&skipped);
                return result;
            }
            bool known = false;
            e2e::Key named = linux_key(k, &known);
            if (known)
                term.type(named);
            else
                term.send_raw(terminal_bytes(k));
            // A lone Esc followed at once by more bytes reads as Alt+key.
            if (k == key::ESC && !last && !options.key_screens)
                term.wait_stable();
        }
        e2e::ExitStatus status = term.wait_exit();
        if (status.kind != e2e::ExitStatus::Kind::Exited) {
            result.failure =
                "the Linux build did not end: " + status.describe() + "\n" + term.screen().dump();
            drainer.finish(&skipped);
            return result;
        }
        result.exit_status = status.value;
        result.output = term.output();
        if (options.key_screens)
            result.key_screens = split_screens(read_file(key_screens));
        // Without a screen to compare, the dump file is not looked at, so its absence is no
        // failure here.
        if (!options.takes_screen)
            return with_trace();
        e2e::Screen shown = term.screen();
        if (!result.screen.cursor_known) {
            result.screen.cursor_row = shown.cursor_row;
            result.screen.cursor_column = shown.cursor_col;
            result.screen.cursor_visible = shown.cursor_visible;
            result.screen.cursor_known = true;
        }
        // The cells come from the host's own dump, not from the terminal, so characters and
        // attributes have the same byte layout as the DOS video memory.
        std::string bytes = read_file(dump);
        if (bytes.size() == 4000) {
            std::copy(bytes.begin(), bytes.end(), result.screen.cells.begin());
        } else {
            result.failure = "the Linux host wrote no 4000-byte PXB7342_SCREEN_DUMP (" +
                             std::to_string(bytes.size()) + " bytes)";
            drainer.finish(&skipped);
            return result;
        }
    }
    return with_trace();
}

// Prints the characters only, for failure messages. Zero bytes become spaces and other bytes
// outside printable ASCII, such as frame characters, become dots, so each row keeps its 80
// columns.
std::string describe_screen(const FinalScreen& screen)
{
    std::string text;
    for (int row = 0; row < 25; ++row) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d |", row);
        text += label;
        for (int column = 0; column < 80; ++column) {
            // Each cell takes two bytes, character first: row 1, column 2 is at (80 + 2) * 2 =
            // 164.
            uint8_t c = screen.cells[(row * 80 + column) * 2];
            text += c >= 32 && c < 127 ? static_cast<char>(c) : c == 0 ? ' ' : '.';
        }
        text += "|\n";
    }
    text += "cursor (" + std::to_string(screen.cursor_row) + ", " + std::to_string(screen.cursor_column) +
            (screen.cursor_visible ? ") shown\n" : ") hidden\n");
    return text;
}

::testing::AssertionResult same_cells(const FinalScreen& dos, const FinalScreen& linux)
{
    std::ostringstream differences;
    int count = 0;
    for (int cell = 0; cell < 2000; ++cell) {
        uint8_t dc = dos.cells[2 * cell], da = dos.cells[2 * cell + 1];
        uint8_t lc = linux.cells[2 * cell], la = linux.cells[2 * cell + 1];
        if (dc == lc && da == la)
            continue;
        // Every differing cell is counted but only the first 40 are listed, so the total stays
        // right while the message stays readable.
        if (++count <= 40) {
            char line[96];
            std::snprintf(line, sizeof line, "  (%d, %d): DOS 0x%02X attr %d, Linux 0x%02X attr %d\n",
                          cell / 80, cell % 80, dc, da, lc, la);
            differences << line;
        }
    }
    if (count == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " cells differ:\n"
                                         << differences.str() << "DOSBox:\n"
                                         << describe_screen(dos) << "Linux:\n"
                                         << describe_screen(linux);
}

::testing::AssertionResult same_cursor(const FinalScreen& dos, const FinalScreen& linux)
{
    // The position counts only while the cursor is shown. Two hidden cursors are equal wherever
    // they stand, as programs may park them in different places.
    bool same = dos.cursor_visible == linux.cursor_visible &&
                (!dos.cursor_visible ||
                 (dos.cursor_row == linux.cursor_row && dos.cursor_column == linux.cursor_column));
    if (same)
        return ::testing::AssertionSuccess();
    auto text = [](const FinalScreen& s) {
        return "(" + std::to_string(s.cursor_row) + ", " + std::to_string(s.cursor_column) + ") " +
               (s.cursor_visible ? "shown" : "hidden");
    };
    return ::testing::AssertionFailure() << "cursor: DOS " << text(dos) << ", Linux " << text(linux);
}

::testing::AssertionResult same_trace(const PortTrace& dos, const PortTrace& linux)
{
    if (dos == linux)
        return ::testing::AssertionSuccess();
    size_t first = 0;
    // Finds the first difference. If one trace is the beginning of the other, this stops at the
    // shorter one's length: with 5 and 7 accesses, first is 5.
    while (first < dos.size() && first < linux.size() && dos[first] == linux[first])
        ++first;
    std::ostringstream out;
    out << "port traces differ from access " << first << " on (DOS " << dos.size() << " accesses, Linux "
        << linux.size() << "):\n";
    // Shows at most 12 positions from there, with "-" where one trace has already ended.
    for (size_t i = first; i < first + 12 && (i < dos.size() || i < linux.size()); ++i)
        out << "  " << i << ": DOS " << (i < dos.size() ? dos[i] : "-") << " | Linux "
            << (i < linux.size() ? linux[i] : "-") << "\n";
    return ::testing::AssertionFailure() << out.str();
}

// The values written to one port, in order and with repeats. Reads are passed over, and so is the
// marker for an unreadable line, which does not begin with W.
std::vector<uint8_t> writes_to(const PortTrace& trace, uint16_t port)
{
    std::vector<uint8_t> values;
    for (const std::string& line : trace) {
        unsigned p = 0, v = 0;
        if (line[0] == 'W' && std::sscanf(line.c_str() + 2, "%x %x", &p, &v) == 2 && p == port)
            values.push_back(static_cast<uint8_t>(v));
    }
    return values;
}

}  // namespace pxb::dos
